// rolvista [--help | --version | --verificar]: the video search application.
// --verificar checks the system and ends.
#include <cstdio>
#include <memory>

#include "console/fmwin.h"
#include "platform/command_line.h"
#include "platform/memory_backend.h"
#include "rolvista/rv_main.h"
#include "rolvista/rv_verifica.h"

namespace {

// The program's name, its help text and the extra options it accepts.
const platform::ProgramDescription kProgram{
    "rolvista",
    "Uso: rolvista [OPÇÃO]\n"
    "Pesquisa vídeos no YouTube e toca, salva, converte em MP3 ou descreve um\n"
    "deles, num console de 80 colunas por 25 linhas que fala tudo o que escreve.\n"
    "\n"
    "Opções:\n"
    "  --help      mostra esta ajuda e termina\n"
    "  --version   mostra a versão e termina\n"
    "  --verificar verifica o sistema (módulo de vídeo, JavaScript, ffmpeg, tocador,\n"
    "              navegador, som, voz, braille, serviço de busca, rede), uma linha\n"
    "              por parte, o que falta primeiro; termina com 0 quando tudo o\n"
    "              que é preciso funciona, senão com 1\n"
    "\n"
    "Na pergunta \"Qual sua busca\": Enter pesquisa, Seta abaixo escolhe uma das\n"
    "últimas buscas, F9 abre as configurações, Esc termina. Na lista de vídeos,\n"
    "F1 fala as teclas; Enter toca o vídeo, O só o som, S o salva, M grava o\n"
    "áudio em MP3, D mostra a descrição, Tab e Backspace mudam de página, Esc\n"
    "volta.\n"
    "\n"
    "Ambiente: FALMIRA_INTERFACE (JANELA, TERMINAL ou NENHUMA), XDG_CONFIG_HOME,\n"
    "FALMIRA_SYSCONFDIR.\n"
    "Definições: ~/.config/Falmira/Falmira.ini; as da máquina em\n"
    "/etc/falmira/Falmira.ini.\n"
    "Mais em \"man rolvista\".\n",
    {{"--verificar"}}};

// --verificar: the check-up as plain text, without console or speech.
int checkUp() {
  // The check-up runs against a memory backend, so nothing goes to the real console and nothing is
  // spoken.
  fmwin::useBackend(std::make_unique<platform::MemoryBackend>());
  return rv_verifica::printCheckUp(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  platform::CommandLine line;
  // A non-negative result from readCommandLine ends the program at once with that code.
  if (int code = platform::readCommandLine(argc, argv, kProgram, line); code >= 0) return code;
  if (line.has("--verificar")) return checkUp();
  // After run returns, main falls off its end and the exit code is 0.
  rv_main::run();
}
