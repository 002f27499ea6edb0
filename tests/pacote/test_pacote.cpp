// The family as it is installed: `cmake --install` into a scratch root (as a
// DESTDIR), its programs run from there, and the Debian package cpack makes
// from the build folder, checked with lintian and dpkg-deb. Nothing is
// installed into the machine itself.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/process.h"
#include "tests/net/net_test_support.h"
#include "tests/support/test_env.h"
#include "tradutor/fmwav.h"

// Declared here so errorsOf can hand the test's own environment, PATH included, to posix_spawnp.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Each program is checked for its place, its help and version, and two manual pages, so
// ManualPagesRenderWithoutWarnings expects 5 × 2 = 10 pages.
const char* const kPrograms[] = {"rolvista", "rvinfo", "roteira", "rvbusca", "fala"};

struct Outcome {
  // Stays -1 when the program could not be spawned or outlived its time limit, so any check for 0
  // fails.
  int code = -1;
  std::string output;  // standard output and error together
};

// Runs argv to its end (at most `seconds`), with `input` as standard input.
Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
        const std::string& scratch, int seconds = 120, const std::string& input = "/dev/null") {
  platform::SpawnOptions options;
  // Every run under the same scratch folder writes this same file, so runs there must follow one
  // another.
  options.stdoutFile = scratch + "/saida.txt";
  options.stdinFile = input;
  options.environment = environment;
  Outcome r;
  pid_t pid = platform::spawnProgram(argv, options);
  // The limit is given in milliseconds: the default of 120 seconds waits 120000 ms. A program
  // still running is ended only when it was actually spawned.
  if (pid <= 0 || !platform::waitProgram(pid, seconds * 1000, r.code)) {
    if (pid > 0) platform::endProgram(pid);
    r.code = -1;
  }
  // Read even after a failure, so the assertions can print whatever the program managed to write.
  r.output = testenv::readFile(options.stdoutFile);
  return r;
}

// What a program writes on standard error alone (its standard output goes
// to /dev/null): the warnings of `man`.
std::string errorsOf(const std::vector<std::string>& argv, const std::string& scratch) {
  const std::string errors = scratch + "/erros.txt";
  // Spawned by hand rather than through run, because here standard output must be thrown away and
  // only standard error kept.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Truncated on open, so text from an earlier call in the same scratch folder never shows up as a
  // warning now.
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int status = 0;
  // posix_spawnp looks args[0] up on PATH; the callers pass "env", which then finds man.
  const bool started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  // Any failure yields a non-empty text naming the program, so a comparison with "" fails instead
  // of passing silently.
  if (!started || ::waitpid(pid, &status, 0) != pid) return "not started: " + argv[0];
  std::string text = testenv::readFile(errors);
  // A nonzero exit adds the raw wait status, so a program that fails without printing anything
  // still fails the check.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "exit status " + std::to_string(status);
  return text;
}

// The samples of a WAV file that are not silence.
size_t soundingSamples(const std::string& path) {
  const std::string bytes = testenv::readFile(path);
  std::vector<uint8_t> image(bytes.begin(), bytes.end());
  fmwav::WaveInfo info;
  // Unparsable or non-16-bit files count as silent, so the callers' greater-than checks fail
  // rather than misreading bytes.
  if (!fmwav::parseWaveImage(image.data(), image.size(), info) || info.bitsPerSample != 16) return 0;
  size_t sounding = 0;
  // Stops at whichever ends first, the declared data size or the bytes actually in the file, so a
  // short file is never read past its end.
  for (size_t at = info.dataOffset; at + 1 < image.size() && at < info.dataOffset + info.dataSize; at += 2) {
    // Little-endian: bytes 0x2C, 0x01 give 300, which the strict test below does not count as
    // sound.
    const int16_t s = static_cast<int16_t>(image[at] | (image[at + 1] << 8));
    if (s > 300 || s < -300) ++sounding;
  }
  return sounding;
}

// Each test installs the whole family afresh into its own scratch root.
class InstalledFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    root = settings.root() + "/raiz";
    // With prefix /usr and DESTDIR set, files land under the root, such as root/usr/bin/rolvista,
    // and the machine settings land in root/etc/falmira.
    const Outcome install = run({FALMIRA_CMAKE, "--install", testenv::buildDir(), "--prefix", "/usr"},
                            {"DESTDIR=" + root}, settings.root());
    ASSERT_EQ(install.code, 0) << install.output;
    bin = root + "/usr/bin/";
    // Kept so that later tests can show that running the programs never rewrote the machine's
    // file.
    machineIni = testenv::readFile(root + "/etc/falmira/Falmira.ini");
    ASSERT_FALSE(machineIni.empty()) << install.output;
  }
  // An installed program, as a user runs it: no FALMIRA_SYSCONFDIR, so the
  // machine's defaults are found from the program's place.
  Outcome installed(std::vector<std::string> argv, const std::string& input = "/dev/null") {
    // The full installed path is used, so the program runs from root/usr/bin and never from PATH
    // or the build folder.
    argv[0] = bin + argv[0];
    return run(argv, {"FALMIRA_SYSCONFDIR=", "FALMIRA_INTERFACE=NENHUMA"}, settings.root(), 120, input);
  }
  // Replaces the user's whole settings file; the sections use CRLF line ends, as the tests write
  // everywhere.
  void userSettings(const std::string& ini) { testenv::writeFile(settings.userIni(), ini); }

  testenv::ScratchSettings settings;
  std::string root, bin, machineIni;
};

TEST_F(InstalledFamily, IsLaidOutAsTheFilesystemHierarchyWants) {
  for (const char* p : kPrograms) {
    EXPECT_TRUE(fs::is_regular_file(bin + p)) << p;
    // The family folder reaches every program as the build folder does.
    std::error_code ec;
    // The error_code form returns false instead of throwing, so a missing entry fails only this
    // program's check.
    EXPECT_TRUE(fs::equivalent(root + "/usr/lib/falmira/" + p, bin + p, ec)) << p;
  }
  const std::string family = root + "/usr/lib/falmira/";
  EXPECT_TRUE(fs::is_regular_file(family + "fmmodulo"));
  std::error_code ec;
  // A relative link, so it still resolves wherever the tree is unpacked.
  EXPECT_EQ(fs::read_symlink(family + "modulos/sd_espeak-ng", ec).string(), "../fmmodulo");
  EXPECT_TRUE(fs::is_regular_file(family + "som/difones/DIFONES2.DIF"));
  EXPECT_TRUE(fs::is_regular_file(root + "/usr/share/falmira/ondilatts/br4"));
  // A hidden stamp from the build must not be installed with the sound data.
  EXPECT_FALSE(fs::exists(root + "/usr/share/falmira/som/.vozdados"));
  EXPECT_TRUE(fs::is_regular_file(root + "/usr/share/applications/rolvista.desktop"));
  EXPECT_TRUE(fs::is_regular_file(root + "/usr/share/icons/hicolor/scalable/apps/rolvista.svg"));
  EXPECT_TRUE(fs::is_regular_file(root + "/usr/share/doc/falmira/copyright"));
}

TEST_F(InstalledFamily, EveryProgramAnswersHelpAndVersion) {
  for (const char* p : kPrograms) {
    Outcome help = installed({p, "--help"});
    EXPECT_EQ(help.code, 0) << p;
    // rfind with position 0 is a starts-with test: the help must begin with, for example, "Uso:
    // fala".
    EXPECT_EQ(help.output.rfind(std::string("Uso: ") + p, 0), 0u) << help.output;
    Outcome version = installed({p, "--version"});
    EXPECT_EQ(version.code, 0) << p;
    // The whole output is compared, trailing newline included, so any extra line fails.
    EXPECT_EQ(version.output, std::string(p) + " (Falmira) " + platform::familyVersion() + "\n");
  }
}

TEST_F(InstalledFamily, ManualPagesRenderWithoutWarnings) {
  int pages = 0;
  for (const char* folder : {"/usr/share/man/man1", "/usr/share/man/pt_BR/man1"}) {
    for (const char* p : kPrograms) {
      const std::string page = root + folder + "/" + p + ".1.gz";
      ASSERT_TRUE(fs::exists(page)) << page;
      // man -l renders the given file rather than searching for a page; locale and width are fixed
      // so the warnings do not depend on the machine.
      EXPECT_EQ(errorsOf({"env", "LC_ALL=C.UTF-8", "MANWIDTH=80", "man", "--warnings", "-E", "UTF-8", "-l", page},
                         settings.root()),
                "")
          << page;
      ++pages;
    }
  }
  EXPECT_EQ(pages, 10);
}

// rolvista headless: its title and prompt, spoken by the built-in voice from
// the installed letters and diphones. The machine's defaults are read from
// the installed etc/falmira and never written there: a user without settings
// starts from a copy of them.
TEST_F(InstalledFamily, RolvistaFindsItsDefaultsAndSpeaksWithTheInstalledVoice) {
  // With no user settings yet, this first run must create them, holding both sections checked
  // below.
  Outcome first = installed({"rolvista"});
  EXPECT_EQ(first.code, 0) << first.output;
  EXPECT_NE(first.output.find("Qual sua busca"), std::string::npos) << first.output;
  const std::string user = testenv::readFile(settings.userIni());
  EXPECT_NE(user.find("[SINTETIZADOR]"), std::string::npos) << user;
  EXPECT_NE(user.find("[ROLVISTA]"), std::string::npos) << user;
  // Byte for byte the same: the user's copy was written, the machine's file was not.
  EXPECT_EQ(testenv::readFile(root + "/etc/falmira/Falmira.ini"), machineIni);

  const std::string capture = settings.root() + "/rolvista.wav";
  // The second run only redirects audio into a file; more than 22050 / 2 = 11025 samples must
  // sound.
  userSettings("[TRADUTOR]\r\nSAIDADEAUDIO=arquivo:" + capture + "\r\n");
  Outcome r = installed({"rolvista"});
  EXPECT_NE(r.output.find("Qual sua busca"), std::string::npos) << r.output;
  EXPECT_GT(soundingSamples(capture), 22050u / 2) << r.output;
}

TEST_F(InstalledFamily, FalaSpeaksWithTheBuiltInVoiceAndWithOndila) {
  const std::string own = settings.root() + "/propria.wav", ondila = settings.root() + "/ondila.wav";
  // Run first with no user settings, so the built-in voice speaks; kind 3 is then chosen through
  // the user's settings.
  Outcome r = installed({"fala", "--wav", own, "bom dia a todos"});
  EXPECT_EQ(r.code, 0) << r.output;
  userSettings("[TRADUTOR]\r\nSAPI=Sim\r\n[SERVFALA]\r\nTIPOSAPI=3\r\n");
  r = installed({"fala", "--wav", ondila, "bom dia a todos"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_GT(soundingSamples(own), 22050u / 4);
  EXPECT_GT(soundingSamples(ondila), 22050u / 4);
  // Another voice spoke: Ondila's data and voice were found.
  EXPECT_NE(testenv::readFile(own), testenv::readFile(ondila));
}

TEST_F(InstalledFamily, RoteiraRunsAScript) {
  const std::string script = settings.root() + "/teste.rot", out = settings.root() + "/saida_roteiro.txt";
  const std::string capture = settings.root() + "/roteira.wav";
  testenv::writeFile(script,
                     "seja x params\r\nseja o palavra 2 x\r\nabre #1 o &\r\nescreve #1 \"instalado\"\r\n"
                     "fala \"roteiro instalado\"\r\n");
  // Audio goes to a file, so the script's fala line can be measured; 22050 / 4 = 5512 sounding
  // samples are required.
  userSettings("[TRADUTOR]\r\nSAIDADEAUDIO=arquivo:" + capture + "\r\n");
  Outcome r = installed({"roteira", script, out});
  EXPECT_EQ(r.code, 0) << r.output;
  // The word written through #1 must reach the output file given as the script's second argument.
  EXPECT_EQ(testenv::readFile(out), "instalado\r\n");
  EXPECT_GT(soundingSamples(capture), 22050u / 4);
}

TEST_F(InstalledFamily, RvinfoWritesAVideosDetails) {
  nettest::Pki& pki = nettest::Pki::get();
  pki.trust();
  nettest::Cert cert = pki.issue("IP:127.0.0.1", -1, 30);
  const std::string page = testenv::readFile(testenv::sourceDir() + "/tests/fixtures/pagina_video.html");
  nettest::Server server(
      [&page](nettest::Connection& c) {
        c.readHead();
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
               std::to_string(page.size()) + "\r\n\r\n" + page);
      },
      &cert);
  const std::string out = settings.root() + "/detalhes.txt";
  Outcome r = installed({"rvinfo", server.url("/watch?v=abcdefghijk"), out});
  // Stopped once rvinfo has finished, since run waits for it before returning.
  server.stop();
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(testenv::readFile(out),
            testenv::readFile(testenv::sourceDir() + "/tests/fixtures/detalhes_video.esperado"));
}

// The Debian package, made by cpack from this build folder into a scratch
// folder.
TEST(DebianPackage, IsCleanAndHoldsTheFamilyOnly) {
  testenv::ScratchSettings settings;
  const std::string out = settings.root() + "/pacote";
  // Packaging gets a 600 second limit, five times the default.
  Outcome made = run({FALMIRA_CPACK, "--config", testenv::buildDir() + "/CPackConfig.cmake", "-B", out}, {},
                 settings.root(), 600);
  ASSERT_EQ(made.code, 0) << made.output;
  std::string deb;
  // If no .deb was made, deb stays empty and the name check below fails.
  for (const auto& entry : fs::directory_iterator(out))
    if (entry.path().extension() == ".deb") deb = entry.path().string();
  ASSERT_EQ(fs::path(deb).filename().string().rfind(std::string("falmira_") + platform::familyVersion() + "_", 0), 0u)
      << deb;

  Outcome lint = run({"lintian", "--fail-on", "error", deb}, {}, settings.root(), 600);
  EXPECT_EQ(lint.code, 0) << lint.output;
  // lintian error lines begin with "E: ". This checks every line after the first, and the next
  // check covers the first line.
  EXPECT_EQ(lint.output.find("\nE: "), std::string::npos) << lint.output;
  EXPECT_NE(lint.output.rfind("E: ", 0), 0u) << lint.output;

  // The listing ends each line with the path, and a link shows as "path -> target".
  Outcome contents = run({"dpkg-deb", "-c", deb}, {}, settings.root());
  ASSERT_EQ(contents.code, 0) << contents.output;
  const char* const expected[] = {
      "./usr/bin/rolvista", "./usr/bin/rvinfo", "./usr/bin/roteira", "./usr/bin/rvbusca", "./usr/bin/fala",
      "./usr/lib/falmira/fmmodulo", "./usr/lib/falmira/modulos/sd_espeak-ng -> ../fmmodulo",
      "./usr/lib/falmira/som -> ../../share/falmira/som", "./usr/share/falmira/som/difones/DIFONES2.DIF",
      "./usr/share/falmira/ondilatts/br4", "./etc/falmira/Falmira.ini", "./usr/share/man/pt_BR/man1/rolvista.1.gz",
      "./usr/share/man/man1/fala.1.gz", "./usr/share/applications/rolvista.desktop",
      "./usr/share/doc/falmira/changelog.gz", "./usr/share/doc/falmira/copyright"};
  for (const char* path : expected) EXPECT_NE(contents.output.find(path), std::string::npos) << path;
  // Nothing else: no build files, tests, stamps or build tools.
  const char* const allowed[] = {"./", "./etc/", "./etc/falmira/", "./usr/", "./usr/bin/", "./usr/lib/",
                                 "./usr/lib/falmira/", "./usr/share/", "./usr/share/falmira/",
                                 "./usr/share/man/", "./usr/share/applications/", "./usr/share/icons/",
                                 "./usr/share/doc/", "./usr/share/doc/falmira/"};
  size_t start = 0;
  while (start < contents.output.size()) {
    size_t end = contents.output.find('\n', start);
    if (end == std::string::npos) end = contents.output.size();
    const std::string line = contents.output.substr(start, end - start);
    start = end + 1;
    // The path starts at the first " ./"; a line without one fails at once.
    const size_t at = line.find(" ./");
    ASSERT_NE(at, std::string::npos) << line;
    std::string path = line.substr(at + 1);
    // Drops a link's target, so only the entry itself is matched against the list.
    path = path.substr(0, path.find(" -> "));
    bool known = false;
    for (const char* prefix : allowed) {
      const std::string p = prefix;
      // A folder of the list itself, or something below one that is not
      // just the top of the tree.
      if (path == p || (p != "./" && p != "./usr/" && p != "./usr/share/" && p != "./usr/lib/" &&
                        p != "./etc/" && path.rfind(p, 0) == 0))
        known = true;
    }
    EXPECT_TRUE(known) << path;
    // "/." catches any hidden file or folder, such as the .vozdados stamp.
    EXPECT_EQ(path.find("/."), std::string::npos) << path;  // no stamps
    EXPECT_EQ(path.find("tests"), std::string::npos) << path;
    EXPECT_EQ(path.find("CMake"), std::string::npos) << path;
  }

  // Prints both fields, so the checks below search the two together.
  Outcome info = run({"dpkg-deb", "-f", deb, "Depends", "Recommends"}, {}, settings.root());
  EXPECT_NE(info.output.find("libc6"), std::string::npos) << info.output;      // from the binaries
  EXPECT_NE(info.output.find("libsdl2"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("yt-dlp"), std::string::npos) << info.output;     // outside programs
  EXPECT_NE(info.output.find("mpv"), std::string::npos) << info.output;
  Outcome conffiles = run({"dpkg-deb", "-I", deb, "conffiles"}, {}, settings.root());
  // Only the machine settings are conffiles; the expected output is that one line, exactly.
  EXPECT_EQ(conffiles.output, "/etc/falmira/Falmira.ini\n");
}

}  // namespace
