// What a script computes with: letter and named variables, named lists, the
// status code, the pseudo-random generator, and the readers by which every
// command takes its arguments from the front of its argument text.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace roteira {

constexpr int namedVariablePlaces = 101;
constexpr int listPlaces = 20;
// The longest text a variable holds. An operation that would make a longer
// one throws TextTooLong, which fails its statement.
constexpr size_t maxValueLength = size_t{64} << 20;
constexpr size_t maxListItems = size_t{1} << 20;

struct TextTooLong : std::length_error {
  TextTooLong() : std::length_error("texto grande demais") {}
};
// Throws TextTooLong when a text of `length` bytes would be too long.
void checkValueLength(size_t length);

// A variable: a letter (index 0..25) or a named variable (its place 0..100).
struct TVariable {
  bool named = false;
  int index = 0;
};

struct tListaRec {
  std::string name;
  std::vector<std::string> items;
};

// Text helpers shared by the commands.
bool isBlankOrControl(char c);
std::string trimmed(std::string_view text);
void trimLeftInPlace(std::string& text);
void trimInPlace(std::string& text);
std::string upperPlain(std::string_view text);   // only a-z change
std::string upperLatin1(std::string_view text);  // a-z and 224..255
bool startsWithUpper(std::string_view text, std::string_view upperPrefix);
// Removes a final "&" and the blanks before it; true when there was one.
bool takeFinalAmpersand(std::string& text);
std::string decimal(int64_t n);


// The store.
void clearVariableStore();
const std::string& getVariable(const TVariable& v);
std::string& variableText(const TVariable& v);  // for changes in place
// The text without copying it; valid until the next change of a variable or
// the next getVariable or variableText.
std::string_view variableView(const TVariable& v);
// Cuts the variable down to `length` bytes from `offset` without copying
// what stays, so a script may walk a long text by cutting off its front.
void keepPartOfVariable(const TVariable& v, size_t offset, size_t length);
void setVariable(const TVariable& v, std::string value);
// The place of a named variable, registering a new name; none when all 101
// places are taken by other names.
std::optional<int> namedPlace(std::string_view upperName);
// Total length of all stored values (letters, named variables, list items).
size_t storedTextSize();
int32_t statusCode();
void setStatusCode(int32_t code);
tListaRec* findList(std::string_view name);
std::optional<tListaRec>* emptyListPlace();  // none when all 20 are taken
void freeList(tListaRec* list);

// Readers: on success they remove what they read and the blanks and control
// characters after it.
bool readValue(std::string& args, std::string& value);
// readValue without copying a variable: `value` shows the stored text (valid
// as variableView's) or `storage`, which receives literals and expressions.
bool readValueView(std::string& args, std::string& storage, std::string_view& value);
bool readTarget(std::string& args, TVariable& target);
bool readSlot(std::string& args, int& slot);
bool readListName(std::string& args, std::string& name);

bool integerOf(std::string_view text, int32_t& value);
// The integer expression after an opening parenthesis; `rest` receives the
// text from the first token the expression does not use.
bool evaluateExpression(std::string_view text, int64_t& value, std::string& rest);
// The condition of SE and ENQUANTO; false on a syntax error.
bool evaluateCondition(std::string_view args, bool& truth, std::string& rest);

// Pseudo-random generator.
void setRandomSeed(uint32_t seed);
int32_t randomBelow(int32_t n);

}  // namespace roteira
