// The details of a video: rvinfo fetches its watch page into a temporary
// file, which is then shown (the family's editor redatil when installed, else
// the console's text reader) or copied to the clipboard.
#pragma once

namespace rv_detalhes {

// D and Ctrl+Right show the details of video `index`; Ctrl+D (copy) puts
// them on the clipboard. Esc while rvinfo works ends it.
void showDetails(int index, bool copy);

}  // namespace rv_detalhes
