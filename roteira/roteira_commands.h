// The command handlers, one family per source file. Every handler takes the
// trimmed argument text of its line and returns true for success.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
class ParallelPort;
}

namespace roteira {

using CommandHandler = bool (*)(std::string& args);

// Control statements (roteira_control.cpp).
bool commandSe(std::string& args);
bool commandSenao(std::string& args);
bool commandEnquanto(std::string& args);
bool commandRepete(std::string& args);
bool repeatContinue(std::string& args);
bool commandFim(std::string& args);
bool commandChama(std::string& args);
bool commandRetorna(std::string& args);
bool commandDesvia(std::string& args);
bool commandTermina(std::string& args);
bool commandCmd(std::string& args);
bool commandDebug(std::string& args);

// Values (roteira_seja.cpp).
bool commandSeja(std::string& args);
bool commandCheca(std::string& args);
bool commandLista(std::string& args);
bool commandRandomiza(std::string& args);

// Text and arithmetic (roteira_texto.cpp).
bool commandSoma(std::string& args);
bool commandSubtrai(std::string& args);
bool commandMultiplica(std::string& args);
bool commandDivide(std::string& args);
bool commandConcatena(std::string& args);
bool commandCopia(std::string& args);
bool commandDeleta(std::string& args);
bool commandSubstitui(std::string& args);
bool commandAnsiParaUtf8(std::string& args);
bool commandUtf8ParaAnsi(std::string& args);
bool commandHttp(std::string& args);
bool commandCodBase64(std::string& args);
bool commandDecodBase64(std::string& args);
bool commandRemoveQuoted(std::string& args);
bool commandAdQuoted(std::string& args);

// Text files, directories and the keyboard (roteira_arquivos.cpp).
bool commandAbre(std::string& args);
bool commandFecha(std::string& args);
bool commandEscreve(std::string& args);
bool commandLe(std::string& args);
bool commandRemove(std::string& args);
bool commandRenomeia(std::string& args);
bool commandReplica(std::string& args);
bool commandDir(std::string& args);
bool commandBusca(std::string& args);
void markSlotsClosed();
// Waits until speech has ended, the console alive.
void waitForSpeech();
// Writes out what the open text files hold buffered (the end of a run, the
// program ending); false when a file could not take it.
bool flushScriptFiles();

// Network commands (roteira_rede.cpp).
bool commandInternet(std::string& args);
bool commandConecta(std::string& args);
bool commandAtivaSsl(std::string& args);
bool commandServe(std::string& args);
bool commandObserva(std::string& args);
bool commandIp(std::string& args);
bool commandTrazDaRede(std::string& args);
// A connection in a slot, for ESCREVE, LE and FECHA.
struct TScriptSlot;
bool sendOnConnection(TScriptSlot& slot, const std::string& text, bool lineEnd);
bool receiveLine(TScriptSlot& slot, std::string& line);
void closeConnection(TScriptSlot& slot);

// Screen, speech and waits (roteira_tela.cpp).
bool commandTela(std::string& args);
bool commandCor(std::string& args);
bool commandFundo(std::string& args);
bool commandTitulo(std::string& args);
bool commandHandle(std::string& args);
bool commandBipa(std::string& args);
bool commandAlarme(std::string& args);
bool commandFala(std::string& args);
bool commandSoletra(std::string& args);
bool commandFalaHora(std::string& args);
bool commandMensagem(std::string& args);
bool commandSintConfig(std::string& args);
bool commandEspera(std::string& args);
// Waits with the console alive and the rendered sound flowing.
void waitMilliseconds(int64_t ms);

// Sound files, MIDI and pictures (roteira_som.cpp).
bool commandToca(std::string& args);
bool commandMci(std::string& args);
bool commandMidi(std::string& args);
bool commandImagem(std::string& args);
// Keeps MIDI sounding during a wait.
void serviceSound();

// Windows, keys, mouse and clipboard of the desktop (roteira_janela.cpp).
bool commandJanela(std::string& args);
bool commandDigita(std::string& args);
bool commandAciona(std::string& args);
bool commandClica(std::string& args);
bool commandCaptura(std::string& args);
bool commandTransfere(std::string& args);
// LE MOUSE / LE RATO: the pointer's position.
bool readMousePosition(std::string& args);

// Binary files, Base64 files and sizes (roteira_binario.cpp).
bool commandTamArq(std::string& args);
bool commandHTamArq(std::string& args);
bool commandCriaBin(std::string& args);
bool commandGravaBytes(std::string& args);
bool commandEscreveByte(std::string& args);
bool commandLeByte(std::string& args);
bool commandLimpaBytes(std::string& args);
bool commandFechaBin(std::string& args);
bool commandCodArqBase64(std::string& args);
bool commandDecodArqBase64(std::string& args);

// Programs, selection lists and sensors (roteira_programas.cpp,
// roteira_menu.cpp).
bool commandExecuta(std::string& args);
bool commandEnviaCmd(std::string& args);
bool commandExisteProg(std::string& args);
bool commandSensor(std::string& args);
bool commandMenu(std::string& args);
// LE CONSOLE: what the program started with three "&" has written.
bool readProgramConsole(std::string& args);
// The program started with three "&", -1 when none runs.
pid_t redirectedProgramId();
// Where SENSOR finds the parallel port (the ppdev device unless a test hands
// in another); null keeps the device. The port is opened again on next use.
using ParallelPortOpener = std::unique_ptr<platform::ParallelPort> (*)();
void setParallelPortOpener(ParallelPortOpener opener);
// Accessibility: other programs' controls (roteira_msaa.cpp).
bool commandMsaa(std::string& args);

// Encoders shared by the text and the file commands (roteira_texto.cpp).
std::string base64Encoded(std::string_view bytes);
void base64DecodeInto(std::string_view text, std::string& out, uint32_t& bits, int& bitCount,
                      bool& ended);
std::string utf8ParaAnsi(const std::string& input);
// Whether two names are the same existing file (a copy onto itself would
// empty it before it is read).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace roteira
