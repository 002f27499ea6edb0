// The interpreter's state record, the line store, the execution of one line,
// the command table and the run loop with its report.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>

#include "console/FmCrt_console.h"
#include "console/fmwin.h"
#include "platform/console_signals.h"
#include "platform/text1252.h"
#include "platform/window_control.h"
#include "roteira/roteira.h"
#include "roteira/roteira_commands.h"
#include "roteira/roteira_values.h"
#include "tradutor/FmCrt_speech.h"

namespace roteira {

namespace {

TInterpreterState interpreter;

// Inline statements (SE's statement, CMD) nest; a script can make them nest
// without end ("CMD" of a variable holding "CMD" of itself), so the depth is
// bounded to keep the stack safe.
constexpr int maxInlineDepth = 64;
int inlineDepth = 0;

struct CommandEntry {
  const char* word;
  CommandHandler handler;
};

// Every command word the interpreter knows, upper-cased as dispatch sees it
// (Windows-1252 bytes for the accented spellings).
const CommandEntry commandTable[] = {
    // Control statements.
    {"SE", commandSe},
    {"SENAO", commandSenao},
    {"SEN\xC3O", commandSenao},
    {"ENQUANTO", commandEnquanto},
    {"REPETE", commandRepete},
    {"FIM", commandFim},
    {"CHAMA", commandChama},
    {"RETORNA", commandRetorna},
    {"DESVIA", commandDesvia},
    {"TERMINA", commandTermina},
    {"CMD", commandCmd},
    {"DEBUG", commandDebug},
    // Values.
    {"SEJA", commandSeja},
    {"CHECA", commandCheca},
    {"LISTA", commandLista},
    {"RANDOMIZA", commandRandomiza},
    // Text and arithmetic.
    {"SOMA", commandSoma},
    {"SUBTRAI", commandSubtrai},
    {"MULTIPLICA", commandMultiplica},
    {"DIVIDE", commandDivide},
    {"CONCATENA", commandConcatena},
    {"COPIA", commandCopia},
    {"DELETA", commandDeleta},
    {"SUBSTITUI", commandSubstitui},
    {"ANSIPARAUTF8", commandAnsiParaUtf8},
    {"UTF8PARAANSI", commandUtf8ParaAnsi},
    {"HTTP", commandHttp},
    {"CODBASE64", commandCodBase64},
    {"DECODBASE64", commandDecodBase64},
    {"REMOVEQUOTED", commandRemoveQuoted},
    {"ADQUOTED", commandAdQuoted},
    // Text files, directories and the keyboard.
    {"ABRE", commandAbre},
    {"FECHA", commandFecha},
    {"ESCREVE", commandEscreve},
    {"LE", commandLe},
    {"L\xCA", commandLe},
    {"REMOVE", commandRemove},
    {"RENOMEIA", commandRenomeia},
    {"REPLICA", commandReplica},
    {"DIR", commandDir},
    {"BUSCA", commandBusca},
    // Screen, speech, sound and MIDI.
    {"TELA", commandTela},
    {"COR", commandCor},
    {"FUNDO", commandFundo},
    {"TITULO", commandTitulo},
    {"T\xCDTULO", commandTitulo},
    {"HANDLE", commandHandle},
    {"BIPA", commandBipa},
    {"ALARME", commandAlarme},
    {"FALA", commandFala},
    {"SOLETRA", commandSoletra},
    {"FALAHORA", commandFalaHora},
    {"MENSAGEM", commandMensagem},
    {"TOCA", commandToca},
    {"MCI", commandMci},
    {"MIDI", commandMidi},
    {"SINTCONFIG", commandSintConfig},
    {"IMAGEM", commandImagem},
    {"ESPERA", commandEspera},
    // Network.
    {"INTERNET", commandInternet},
    {"CONECTA", commandConecta},
    {"ATIVASSL", commandAtivaSsl},
    {"SERVE", commandServe},
    {"OBSERVA", commandObserva},
    {"IP", commandIp},
    {"TRAZDAREDE", commandTrazDaRede},
    // Binary files, Base64 files and sizes.
    {"TAMARQ", commandTamArq},
    {"HTAMARQ", commandHTamArq},
    {"CRIABIN", commandCriaBin},
    {"GRAVABYTES", commandGravaBytes},
    {"ESCREVEBYTE", commandEscreveByte},
    {"LEBYTE", commandLeByte},
    {"LIMPABYTES", commandLimpaBytes},
    {"FECHABIN", commandFechaBin},
    {"CODARQBASE64", commandCodArqBase64},
    {"DECODARQBASE64", commandDecodArqBase64},
    // Programs, selection lists and sensors.
    {"MENU", commandMenu},
    {"SENSOR", commandSensor},
    {"EXECUTA", commandExecuta},
    {"ENVIACMD", commandEnviaCmd},
    {"EXISTEPROG", commandExisteProg},
    // Windows, keys, mouse and clipboard.
    {"JANELA", commandJanela},
    {"DIGITA", commandDigita},
    {"ACIONA", commandAciona},
    {"CLICA", commandClica},
    {"CAPTURA", commandCaptura},
    {"TRANSFERE", commandTransfere},
    // Accessibility.
    {"MSAA", commandMsaa},
};

CommandHandler findHandler(const std::string& upperWord) {
  for (const auto& entry : commandTable) {
    if (upperWord == entry.word) return entry.handler;
  }
  return nullptr;
}

bool isBlockWord(const std::string& word) {
  return word == "REPETE" || word == "ENQUANTO" || word == "SENAO" || word == "SEN\xC3O" ||
         word == "FIM";
}

void recordStartTime() {
  uint16_t year, month, day, dayOfWeek, hour, minute, second, hundredths;
  fmwin::getDate(year, month, day, dayOfWeek);
  fmwin::getTime(hour, minute, second, hundredths);
  interpreter.startDayOfWeek = dayOfWeek;
  interpreter.startCentiseconds = hour * 360000 + minute * 6000 + second * 100 + hundredths;
}

// Brings a hidden or minimised console back before the error is reported.
void restoreConsoleWindow() {
  fmwin::ensureConsoleWindow();
  platform::setWindowVisible(true);
}

}  // namespace

TInterpreterState& state() { return interpreter; }

void resetInterpreter() {
  clearVariableStore();
  interpreter.lines.assign(maxScriptLines + 1, std::string());
  interpreter.lineCount = 0;
  interpreter.currentLine = 1;
  interpreter.failed = false;
  interpreter.commandWord.clear();
  interpreter.callDepth = 0;
  markSlotsClosed();
  interpreter.stopRequested = true;
  fmwin::delay(1);
  recordStartTime();
}

void startInterpreter(const std::string& programName) {
  // A script ended from outside (a signal, the console closing) keeps what
  // it wrote.
  fmwin::atClose([] { flushScriptFiles(); });
  FmCrt::initSpeech(0, FmCrt::readSetting("ROTEIRA", "DIRROTEIRA"));
  fmwin::clearScreen();
  fmwin::setWindowTitle("ROTEIRA");
  fmwin::setWindowTitle(programName);
}

bool addScriptLine(const std::string& text, int number) {
  if (number < 1 || number > maxScriptLines) return false;
  if (interpreter.lines.size() != maxScriptLines + 1) interpreter.lines.resize(maxScriptLines + 1);
  interpreter.lines[number] = text;
  interpreter.lineCount = number;
  return true;
}

bool executeLine(std::string_view text, bool isInline) {
  std::string line = trimmed(text);
  if (line.empty() || line[0] == '*' || line[0] == '@') return true;
  size_t blank = line.find(' ');
  std::string word = upperPlain(std::string_view(line).substr(0, blank));
  std::string args = blank == std::string::npos ? std::string() : line.substr(blank + 1);
  interpreter.commandWord = word;
  if (isInline && isBlockWord(word)) {
    interpreter.failed = true;
    return false;
  }
  bool ok = dispatchCommand(word, std::move(args));
  interpreter.failed = !ok;
  return ok;
}

bool executeInline(std::string_view text) {
  if (inlineDepth >= maxInlineDepth) return false;
  ++inlineDepth;
  bool ok = executeLine(text, true);
  --inlineDepth;
  return ok;
}

bool dispatchCommand(std::string_view word, std::string argumentText) {
  trimInPlace(argumentText);
  if (interpreter.traceOn) {
    FmCrt::writeLnAndSpeak(std::string(word) + " " + argumentText);
  }
  std::string upper = upperLatin1(word);
  CommandHandler handler = findHandler(upper);
  if (handler && interpreter.commandAllowed && !interpreter.commandAllowed(upper)) {
    handler = nullptr;
  }
  if (!handler) {
    FmCrt::writeLnAndSpeak("Comando inv\xE1lido: " + upper);
    return false;
  }
  // A statement whose text would outgrow memory fails; it never ends the
  // program.
  try {
    return handler(argumentText);
  } catch (const std::exception&) {
    return false;
  }
}

void checkForQuit() {
  using Clock = std::chrono::steady_clock;
  static Clock::time_point lastPump = Clock::now();
  bool pending = platform::consoleSignals::quitPending();
  auto now = Clock::now();
  if (!pending && now - lastPump < std::chrono::milliseconds(50)) return;
  lastPump = now;
  fmwin::pumpMessages();
  // Without a console yet nothing takes the request: end here.
  if (platform::consoleSignals::quitPending()) fmwin::closeConsole();
}

RunResult runScript() {
  auto& s = interpreter;
  s.currentLine = 1;
  s.failed = false;
  s.stopRequested = false;
  s.commandWord.clear();
  s.callDepth = 0;
  setStatusCode(0);
  while (s.currentLine <= s.lineCount && !s.stopRequested && !s.failed) {
    checkForQuit();
    executeLine(s.lines[s.currentLine], false);
    if (!s.stopRequested && !s.failed) ++s.currentLine;
  }
  s.lineCount = 0;
  flushScriptFiles();
  return {s.failed ? 1 : 0, s.currentLine};
}

void runAndReport() {
  RunResult r = runScript();
  if (r.code == 0) {
    if (!interpreter.silentEnd) FmCrt::speakText("Fim do script");
    return;
  }
  fmwin::setExitCode(1);
  restoreConsoleWindow();
  FmCrt::speakText("Erro de execu\xE7\xE3o na linha ");
  FmCrt::writeNumberAndSpeak(r.lastLine);
  fmwin::writeLn();
  char buffer[256];
  fmwin::readConsoleLine(buffer, sizeof buffer);
}

namespace {

// Every Linux editor writes UTF-8: a script that is valid UTF-8 with text
// beyond ASCII, or that starts with the byte-order mark, is UTF-8.
bool isUtf8Script(std::vector<std::string>& lines) {
  if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0) {
    lines[0].erase(0, 3);
    return true;
  }
  bool beyondAscii = false;
  for (const std::string& line : lines) {
    auto p = reinterpret_cast<const uint8_t*>(line.data());
    for (size_t i = 0; i < line.size();) {
      if (p[i] < 0x80) {
        ++i;
        continue;
      }
      char32_t cp;
      int len = platform::decodeUtf8(p + i, line.size() - i, cp);
      if (len <= 0) return false;
      beyondAscii = true;
      i += static_cast<size_t>(len);
    }
  }
  return beyondAscii;
}

// The file's lines (CR LF or LF), read with limits: a device or a huge file
// must not exhaust memory.
bool readScriptLines(std::FILE* in, const std::string& path, std::vector<std::string>& lines,
                     std::string& error) {
  std::string line;
  size_t total = 0;
  int c = 0;
  while ((c = std::getc(in)) != EOF) {
    if (++total > maxScriptBytes || line.size() >= maxLineLength) {
      error = "O roteiro \xE9 grande demais: " + path;
      return false;
    }
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    line.clear();
    if (lines.size() > static_cast<size_t>(maxScriptLines)) break;  // reported as too many lines
  }
  if (std::ferror(in)) {
    error = "Erro na leitura do arquivo " + path;
    return false;
  }
  if (!line.empty()) {
    if (line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return true;
}

}  // namespace

bool loadScriptFile(const std::string& path, std::string& error) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) {
    error = "Erro na abertura do arquivo " + path;
    return false;
  }
  std::vector<std::string> lines;
  bool ok = readScriptLines(in, path, lines, error);
  std::fclose(in);
  if (!ok) return false;
  // Converted to the interpreter's Windows-1252 here, once.
  const bool utf8 = isUtf8Script(lines);
  int number = 0;
  for (const std::string& line : lines) {
    if (!addScriptLine(utf8 ? platform::utf8ToAnsi(line) : line, ++number)) {
      error = "O roteiro tem mais de 5000 linhas";
      return false;
    }
  }
  return true;
}

}  // namespace roteira
