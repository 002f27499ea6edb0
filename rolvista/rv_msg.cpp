/*
 * Holds the catalogue of rolvista's screen and speech texts keyed by short codes, converts them to
 * Windows-1252 once on first lookup, and shows or speaks them. speakMessage is the usual way in:
 * it writes the text with a chosen number of line ends, prefers a recorded clip for the key over
 * synthesized speech, and notes when a failure message was shown. holdFailure later makes the user
 * press a key once for such a failure, and formatMessage fills placeholders %1 to %9 for messages
 * that carry values.
 */
#include "rolvista/rv_msg.h"

#include <utility>
#include <vector>

#include "console/fmwin.h"
#include "platform/text1252.h"
#include "tradutor/FmCrt_speech.h"

namespace rv_msg {

namespace {

// The catalogue, in lookup order. Written here in UTF-8 and turned into
// Windows-1252 once, on first use.
constexpr std::pair<const char*, const char*> kCatalogue[] = {
    {"RVINIC", "Programa de Pesquisa no YouTube - versão "},
    {"RVQBUSCA", "Qual sua busca: "},
    {"RVOUTRO", "Deseja pesquisar outro assunto? "},
    {"RVFIM", "Fim do programa"},
    {"RVNAOCON", "Não consegui realizar a conexão."},
    {"RVNUMLID", "Registros lidos: "},
    {"RVUNIVER", " de um universo de "},
    {"RVAUTOR", "Autor: "},
    {"RVTRANSM", "Transmitido: "},
    {"RVDURA", "Duração: "},
    {"RVVISUAL", "Visualizações: "},
    {"RVQUERMO", "Quer mostrar? "},
    {"RVABNAV", "Abrindo navegador. Acione ALT F4 quando terminar."},
    {"RVABNAVT", "Abrindo navegador. Para voltar, saia do navegador; no w3m, tecle q e depois y."},
    // Followed by the program's name and its exit status.
    {"RVTOCERR", "O tocador não conseguiu tocar o vídeo: "},
    {"RVNAVERR", "O navegador não conseguiu abrir a página: "},
    {"RVCODIGO", "código "},
    {"RVFOLTRM", "Folheamento terminado"},
    {"RVMINUTO", " minutos "},
    {"RVSEGUND", " segundos"},
    {"RVAPTENT", "Aperte Enter..."},
    {"RVNTOCA", "Execução via player não disponível."},
    {"RVNAVEG", "Deseja executar no navegador?"},
    {"RVULTPGV", "Última página, voltando."},
    {"RVOPCAO", "As opções são:"},
    {"RVOP_ENT", "Enter - inicia a execução do vídeo"},
    {"RVOP_I", "I - informações rápidas do vídeo selecionado"},
    {"RVOP_P", "P - fala quando foi publicado o vídeo"},
    {"RVOP_A", "A - fala o nome do autor do vídeo"},
    {"RVOP_T", "T - Fala o tempo de duração do vídeo"},
    {"RVOP_D", "D - mostra a descrição do vídeo"},
    {"RVOP_CTRLD", "CTRL+d - copia todas as informações para a área de transferência"},
    {"RVOP_V", "V - fala o número de visualizações"},
    {"RVOP_TAB", "TAB - avança uma página"},
    {"RVOP_BS", "BACKSPACE - volta uma página"},
    {"RVOP_Q", "Q - informa a posição na lista de vídeos"},
    {"RVOP_S", "S - Salvar vídeo"},
    {"RVOP_M", "M - gravar o audio do vídeo selecionado em mp3"},
    {"RVOP_CTC", "Ctrl+C copia o título e o link dos vídeos"},
    {"RVOP_CTL", "Ctrl+L - copia o link do vídeo atual"},
    {"RVOP_CTEN", "Ctrl+Enter - exibe o vídeo com o navegador padrão"},
    {"RVOP_ESC", "ESC - Cancelar"},
    {"RVSELSET", "Selecione com as setas a opção desejada:"},
    {"RVMOMENT", "Um momento..."},
    {"RVFLVMP4", "Tecle F para salvar no formato FLV, ou M para salvar no formato MP4"},
    {"RVDECERR", "Não é possível baixar esse vídeo. Sinto muito."},
    {"RVSALVP", "Salvando para: "},
    // Followed by the folder: "Salvando em Vídeos".
    {"RVSALVEM", "Salvando em "},
    {"RVEDITE", "Editore o nome, tecle Enter para confirmar, ESC para cancelar."},
    {"RVARQEXI", "Este arquivo já existe. Sobrescreve? "},
    {"RVOK", "Ok!"},
    {"RVDESIST", "Desistiu"},
    {"RVBAIXVD", "Baixando o vídeo: aguarde."},
    {"RVNAOCVA", "Não consegui obter o vídeo para gerar o audio."},
    {"RVOPCANC", "Operação foi cancelada."},
    {"RVINCVMP", "Iniciando conversão para mp3."},
    {"RVGERAN", "Gerando mp3: "},
    {"RVESCRDK", " escritos em disco."},
    {"RVPARACV", "Deseja parar a conversão?"},
    {"RVXACANC", "Extração de audio foi cancelada."},
    {"RVXTAOK", "Extração de audio concluída!"},
    {"RVSEMFFM", "Não encontrei o ffmpeg, que converte o audio."},
    {"RVFFMERR", "O ffmpeg não conseguiu ler o vídeo e terminou com erro."},
    {"RVMP3SOM", "O ffmpeg terminou, mas o arquivo gerado não tem som."},
    {"RVMP3MAN", "O arquivo incompleto ficou no disco, como num download interrompido."},
    {"RVRCAPRO", " recebidos aproximadamente em "},
    {"RVPARDWN", "Deseja parar o download? "},
    {"RVDWNINT", "O download foi interrompido."},
    {"RVERRCRI", "Erro na criação do arquivo.  Verifique o nome da gravação."},
    {"RVERRGRV", "Erro de gravação.  Verifique o espaço em disco."},
    {"RV_E400", "Erro HTTP 400: Requisição à internet mal formulada. Avise Tordel."},
    {"RV_E404", "Erro HTTP 404: Página não encontrada."},
    {"RVRETOMA", "Retomando download"},
    {"RVATUALI", "Atualizando..."},
    {"RVSELCNF", "Selecione com as setas a opção de configuração:"},
    {"RVOP_MAI", "H - Habilita atualização automática"},
    {"RVOP_MEN", "C - Cancela atualização automática"},
    {"RVOP_ATU", "A - Atualiza o módulo de vídeo"},
    {"RVOP_DEB", "D - Ativa modo debug para programadores"},
    {"RVAUTLIG", "A atualização automática está ligada."},
    {"RVAUTDES", "A atualização automática está desligada."},
    {"RVPGNPRO", "Página do Youtube não pode ser processada"},
    {"RVEDELIM", "Área de dados não delimitada"},
    {"RVEDADOS", "Área de dados não foi encontrada"},
    // F1 at the search prompt, then Ctrl+C, Ctrl+Z or Ctrl+\ on an empty line.
    {"RVPR_TEC", "Teclas da busca:"},
    {"RVPR_ENT", "Enter - pesquisa o texto digitado"},
    {"RVPR_BAI", "Seta abaixo - escolhe uma das buscas anteriores"},
    {"RVPR_F9", "F9 - configurações"},
    {"RVPR_CHO", "Ctrl+Home - fala a versão do programa"},
    {"RVPR_REV", "Ctrl+Shift+F9 - revisão da tela, Esc volta"},
    {"RVPR_HOR", "F8 - hora, Ctrl+F8 - data"},
    {"RVPR_ESC", "Esc - sai do programa"},
    {"RVPR_SAI", "Para sair, tecle Esc."},
    // Introduces the page number in the list header: "... Página 2".
    {"RVPAG", " Página "},
    // The list's key for playing the sound only.
    {"RVOP_O", "O - toca só o som do vídeo"},
    // The spoken player: what it says, and its keys (F1).
    {"RVTCPAUS", "Pausado"},
    {"RVTCTOCA", "Tocando"},
    {"RVTCVOL", "Volume "},
    {"RVTCVEL", "Velocidade "},
    // Between the position and the length: "3 minutos de 12 minutos".
    {"RVTCDE", " de "},
    {"RVTCFIM", "Fim do vídeo"},
    // "Continuar de 3 minutos e 10 segundos? S/N"
    {"RVTCCONT", "Continuar de "},
    {"RVTCSN", "? S/N"},
    {"RVTCNTOC", "Não consegui tocar o vídeo."},
    // Why, after "Não consegui tocar o vídeo.", for the player's known reasons.
    {"RVTCEABR", "O endereço do vídeo não pôde ser aberto."},
    {"RVTCEFMT", "O formato do arquivo não foi reconhecido."},
    {"RVTCENAD", "Nada do vídeo pôde ser tocado."},
    {"RVTCESOM", "A saída de som não pôde ser aberta."},
    {"RVTCPARO", "O tocador parou."},
    {"RVTCNRES", "O tocador não respondeu."},
    // A chapter without a title: "Capítulo 3".
    {"RVTCCAP", "Capítulo "},
    {"RVTCSCAP", "Este vídeo não tem capítulos."},
    {"RVTCSELC", "Selecione com as setas o capítulo:"},
    {"RVTCSOM", "Só o som"},
    {"RVTCVID", "Com vídeo"},
    {"RVTCULT", "Este é o último vídeo da lista."},
    {"RVTCPRI", "Este é o primeiro vídeo da lista."},
    {"RVTC_ESP", "Espaço - pausa ou continua"},
    {"RVTC_SET", "Setas esquerda e direita - volta ou avança 10 segundos"},
    {"RVTC_CSET", "CTRL com as setas esquerda e direita - volta ou avança 1 minuto"},
    {"RVTC_HOM", "Home - volta ao início"},
    {"RVTC_NUM", "0 a 9 - vai a essa décima parte do vídeo"},
    {"RVTC_VOL", "Setas acima e abaixo - aumenta ou diminui o volume"},
    {"RVTC_VEL", "Colchetes - diminui ou aumenta a velocidade, BACKSPACE - velocidade normal"},
    {"RVTC_T", "T ou F8 - fala a posição no vídeo"},
    {"RVTC_PG", "PageUp e PageDown - capítulo anterior ou seguinte"},
    {"RVTC_C", "C - menu dos capítulos"},
    {"RVTC_O", "O - liga ou desliga o vídeo, deixando só o som"},
    {"RVTC_NP", "N e P - próximo ou anterior vídeo da lista"},
    {"RVTC_CTC", "Ctrl+C - copia o link do vídeo na posição atual"},
    {"RVTC_ESC", "ESC - para e volta à lista"},
    // The video module (yt-dlp) kept working.
    {"RVATUMOD", "Atualizando o módulo de vídeo..."},
    {"RVMODOK", "Módulo de vídeo atualizado."},
    {"RVMODNAO", "Não consegui atualizar o módulo de vídeo."},
    {"RVMODREC", "O módulo de vídeo já está na versão mais recente."},
    // "O módulo de vídeo tem" + months + " meses. Atualizar agora? " (S/N).
    {"RVIDADE", "O módulo de vídeo tem "},
    {"RVIDAMES", " meses. Atualizar agora? "},
    {"RVSEMMOD", "O módulo de vídeo não está instalado. Instalar agora? "},
    {"RVROBO", "O YouTube pediu que se confirme que você não é um robô. Com os cookies do navegador em que "
               "você entrou no YouTube, o módulo de vídeo passa por essa verificação."},
    {"RVROBOEN", "Entre no YouTube com o navegador escolhido nas configurações (F9) e tente de novo."},
    {"RVUSACOO", "Usar os cookies do seu navegador? "},
    {"RVSELNAV", "Selecione com as setas o navegador:"},
    {"RVSEMNAV", "Não encontrei nenhum navegador com perfil neste computador."},
    {"RVNENHUM", "Nenhum"},
    {"RVOP_CAN", "N - Canal de atualização do módulo de vídeo"},
    {"RVOP_VOL", "V - Voltar à versão anterior do módulo de vídeo"},
    {"RVOP_COO", "B - Cookies do navegador para o módulo de vídeo"},
    {"RVOP_VER", "S - Verificar o sistema"},
    {"RVCANEST", "Estável"},
    {"RVCANNOT", "Noturno: versões diárias, recomendado"},
    {"RVSELCAN", "Selecione com as setas o canal de atualização:"},
    {"RVVOLTOU", "Voltei à versão anterior do módulo de vídeo."},
    {"RVNVOLTA", "Não consegui voltar à versão anterior do módulo de vídeo."},
    // The check-up: one line per part, "%1" ... the values given.
    {"RVVTITUL", "Verificando o sistema..."},
    {"RVVYTNAO", "Módulo de vídeo (yt-dlp): não encontrado. Instale-o pelas configurações (F9, atualizar o módulo de vídeo)."},
    {"RVVYTMUD", "Módulo de vídeo (yt-dlp) em %1: não responde. Atualize-o (F9), ou volte à versão anterior (F9)."},
    {"RVVYTVEL", "Módulo de vídeo (yt-dlp) em %1: versão %2, de %3 meses, canal %4: velho demais para o YouTube de hoje. Atualize-o (F9)."},
    {"RVVYTOK", "Módulo de vídeo (yt-dlp) em %1: versão %2, de %3 meses, canal %4. Em ordem."},
    {"RVVJSOK", "Interpretador de JavaScript: %1 %2, em %3. Em ordem."},
    {"RVVJSVEL", "Interpretador de JavaScript: %1 %2, em %3, é antigo demais; sem um novo, muitos vídeos perdem formatos. Instale %4."},
    {"RVVJSNAO", "Interpretador de JavaScript: nenhum; sem ele, muitos vídeos perdem formatos. Instale %1."},
    {"RVVFFOK", "Conversor ffmpeg em %1. Em ordem."},
    {"RVVFFNAO", "Conversor ffmpeg: não encontrado; sem ele não se grava MP3. Instale o pacote ffmpeg."},
    {"RVVTOOK", "Tocador em %1. Em ordem."},
    {"RVVTONAO", "Tocador %1: não encontrado. Instale o pacote mpv, ou escolha outro tocador (ROLVISTA, TOCADOR)."},
    {"RVVNAVOK", "Navegador em %1. Em ordem."},
    {"RVVNANAO", "Navegador: nenhum encontrado; Ctrl+Enter não abre vídeos. Instale um navegador, como o firefox-esr."},
    {"RVVSOMOK", "Saída de som %1. Em ordem."},
    {"RVVSONAO", "Saída de som %1: não abre. Verifique o som do computador, ou escolha outra saída (TRADUTOR, SAIDADEAUDIO)."},
    {"RVVFALOK", "Voz: %1. Em ordem."},
    {"RVVFANAO", "Voz: %1 não responde; a voz embutida fala no lugar. %2"},
    {"RVVBROK", "Linha braille conectada, de %1 celas. Em ordem."},
    {"RVVBRNAO", "Linha braille: nenhuma conectada. Se usa uma, instale e inicie o BRLTTY."},
    {"RVVBUSOK", "Serviço de busca em %1. Em ordem."},
    {"RVVBUAUT", "Serviço de busca em %1: será iniciado na primeira busca. Em ordem."},
    {"RVVBUNAO", "Serviço de busca em %1: não responde. Verifique ROLVISTA, SERVIDORBUSCA, ou reinstale o programa."},
    {"RVVREDOK", "Rede: %1 alcançado com conexão segura. Em ordem."},
    {"RVVREDNO", "Rede: não alcancei %1 em 5 segundos: sem internet, ou o nome não se resolve. Verifique a conexão."},
    {"RVVREDTL", "Rede: %1 alcançado, mas a conexão segura falhou. Verifique a data do computador e o proxy."},
};


// Built once, on the first call, by the initializer of a function-local static, which C++ runs
// only once even with several threads; later calls return the same table. Each entry keeps its key
// unchanged and its text converted from UTF-8 to Windows-1252, in kCatalogue's order, which is the
// order getMessageText searches.
const std::vector<std::pair<std::string, std::string>>& catalogue() {
  static const std::vector<std::pair<std::string, std::string>> table = [] {
    std::vector<std::pair<std::string, std::string>> t;
    for (const auto& [key, text] : kCatalogue) t.emplace_back(key, platform::utf8ToAnsi(text));
    return t;
  }();
  return table;
}

// The messages that report a failure.
constexpr const char* kFailures[] = {"RVNAOCON", "RVPGNPRO", "RVDECERR", "RVDWNINT", "RVERRCRI",
                                     "RVERRGRV", "RV_E400",  "RV_E404",  "RVNAOCVA", "RVSEMFFM",
                                     "RVFFMERR", "RVMP3SOM", "RVMP3MAN", "RVEDELIM", "RVEDADOS",
                                     "RVTOCERR", "RVNAVERR", "RVMODNAO", "RVNVOLTA"};

// Set by noteFailure, either directly or through speakMessage for a key in kFailures, and cleared
// only by holdFailure. Several failures before the next holdFailure leave it simply true, so they
// cost the user one key press, not one each.
bool failureShown = false;

// Exact, case-sensitive comparison with each key of kFailures in turn. A key not in that list,
// including one with no catalogue entry, is not a failure.
bool isFailure(const std::string& key) {
  for (const char* k : kFailures)
    if (key == k) return true;
  return false;
}

}  // namespace

// For failures reported by text that does not pass through speakMessage with a key in kFailures,
// so that holdFailure still waits for them.
void noteFailure() { failureShown = true; }

// Reads the flag without clearing it, so asking does not use up the pending wait.
bool failurePending() { return failureShown; }

// Clears the flag before waiting, so the wait happens once per noted failure, and not at all when
// no failure was noted since the last call.
void holdFailure() {
  if (!failureShown) return;
  failureShown = false;
  fmwin::waitForKey();
}

// Linear search of the catalogue; when a key appears more than once, its first entry wins. An
// unknown key does not fail silently: the result is a converted marker followed by the key as
// given, so the gap shows on screen and is spoken.
std::string getMessageText(const std::string& key) {
  for (const auto& [k, text] : catalogue()) {
    if (k == key) return text;
  }
  return platform::utf8ToAnsi("--> Mensagem inválida: ") + key;
}

std::string formatMessage(const std::string& key, const std::vector<std::string>& values) {
  // The text is already in Windows-1252, so placeholders are found in the converted text.
  std::string text = getMessageText(key), out;
  for (size_t i = 0; i < text.size(); ++i) {
    // n is the placeholder's index: the character after the '%' minus '1', so "%1" gives 0 and
    // "%4" gives 3. A character below '1' wraps around as size_t to a huge value, and at the
    // text's last character n is set to values.size(). Both fail the test below, so the '%' is
    // copied as it is.
    size_t n = i + 1 < text.size() ? static_cast<size_t>(text[i + 1] - '1') : values.size();
    // n < 9 limits placeholders to one digit, %1 to %9. ':' minus '1' is 9, so "%:" is not a
    // placeholder even when ten values are given.
    if (text[i] == '%' && n < values.size() && n < 9) {
      // The value goes in as given, with no conversion, and i skips the digit. For RVVFFOK,
      // "Conversor ffmpeg em %1. Em ordem." with {"/usr/bin/ffmpeg"} becomes "Conversor ffmpeg em
      // /usr/bin/ffmpeg. Em ordem.". A placeholder beyond the values stays literal: RVVYTOK given
      // two values keeps "%3" and "%4".
      out += values[n];
      ++i;
    } else {
      out += text[i];
    }
  }
  // Text with no placeholders comes back unchanged, as getMessageText gives it.
  return out;
}

// mode is the number of line ends written after the text. A negative mode writes nothing and only
// speaks. With mode 2, the text is followed by the end of its line and then a blank line.
void speakMessage(const std::string& key, int mode) {
  std::string text = getMessageText(key);
  if (mode >= 0) {
    // Only failures that are shown get noted, so a failure spoken with a negative mode leaves
    // holdFailure with nothing to wait for.
    if (isFailure(key)) noteFailure();
    fmwin::write(text);
    // With mode 0 the cursor stays after the text; rv_modulo's askYes relies on this so the S or N
    // answer follows the question on the same line.
    for (int i = 0; i < mode; ++i) fmwin::writeLn();
  }
  // A recorded clip for the key is spoken in place of the text when one exists, while the screen
  // still gets the catalogue text.
  if (FmCrt::recordedExists(key)) {
    FmCrt::speakRecorded(key);
  } else {
    FmCrt::speakText(text);
  }
}

}  // namespace rv_msg
