/*
 * Checks the settings module. readSetting, readRawSetting, readSettingOrDefault and
 * readInstalledSetting read sectioned key=value files. writeSetting rewrites them, and "@" forms
 * expand to the program, family and configuration directories. Every test gets a fresh
 * ScratchSettings root, and the fixture turns off the global legacySettings flag after each test.
 * Tests that need a failure to be reported only once per run, or that need to change identity, run
 * inside forked children. Number parsing, blank trimming and the family folder layout are also
 * checked.
 */
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "console/FmCrt_console.h"
#include "console/FmCrt_folders.h"
#include "gtest/gtest.h"
#include "tests/support/test_env.h"

namespace {

using testenv::readFile;
using testenv::writeFile;

class Settings : public ::testing::Test {
 protected:
  testenv::ScratchSettings env;
  // legacySettings is process-wide state, so a test that turns it on would otherwise change every
  // later test.
  void TearDown() override { FmCrt::legacySettings = false; }
  // Writes the user file as raw bytes without going through writeSetting, so tests can supply any
  // line endings or content.
  void user(const std::string& ini) { writeFile(env.userIni(), ini); }
};

TEST_F(Settings, AtFormsExpandToProgramFamilyAndSettingsDirectories) {
  std::string prog = FmCrt::programDirectory();
  // A lone "@" becomes the program directory, and "@x" stays literal because no slash follows.
  // "@/" expands in each colon-separated part to PGMFALMIRA. "@@/f.txt" becomes configDirectory()
  // + "/f.txt".
  user("[FALMIRA]\r\nPGMFALMIRA=/opt/fam\r\n[T]\r\nA=@\r\nB=@x\r\nC=@/a:@/b\r\nD=@@/f.txt\r\n");
  EXPECT_EQ(FmCrt::readSetting("T", "A"), prog);
  EXPECT_EQ(FmCrt::readSetting("T", "B"), "@x");
  EXPECT_EQ(FmCrt::readSetting("T", "C"), "/opt/fam/a:/opt/fam/b");
  EXPECT_EQ(FmCrt::readSetting("T", "D"), FmCrt::configDirectory() + "/f.txt");
}

TEST_F(Settings, FamilyFallsBackToProgramDirectory) {
  std::string prog = FmCrt::programDirectory();
  // A missing PGMFALMIRA and one set to "@" both fall back to the program directory, so
  // "@/som/rolvista" becomes prog + "/som/rolvista".
  for (std::string family : {"", "PGMFALMIRA=@\r\n"}) {
    user("[FALMIRA]\r\n" + family + "[ROLVISTA]\r\nDIR=@/som/rolvista\r\n");
    EXPECT_EQ(FmCrt::readSetting("ROLVISTA", "DIR"), prog + "/som/rolvista") << family;
  }
}

TEST_F(Settings, ProgramDirectoryContainingAtFormStaysBounded) {
  // A family directory that itself names the family directory resolves its
  // own "@/" against the program directory instead of recursing.
  std::string prog = FmCrt::programDirectory();
  user("[FALMIRA]\r\nPGMFALMIRA=@/loop\r\n[T]\r\nK=@/a\r\n");
  // Worked case: PGMFALMIRA=@/loop gives prog/loop, and K=@/a then gives prog/loop/a. The
  // expansion is not applied a second time.
  EXPECT_EQ(FmCrt::readSetting("T", "K"), prog + "/loop/a");
}

TEST_F(Settings, SectionsAndKeysAreCaseInsensitiveAndValuesTrimmed) {
  // The ";" line is skipped, "Rolvista" matches "ROLVISTA", and "  45  " is trimmed to "45". An
  // unknown key or section reads as "".
  user("; comment\r\n[Rolvista]\r\n  quantosPorBusca =  45  \r\n");
  EXPECT_EQ(FmCrt::readSetting("ROLVISTA", "QUANTOSPORBUSCA"), "45");
  EXPECT_EQ(FmCrt::readSetting("ROLVISTA", "OUTRA"), "");
  EXPECT_EQ(FmCrt::readSetting("NADA", "QUANTOSPORBUSCA"), "");
}

TEST_F(Settings, ReadOrDefaultRepairsBlankValues) {
  user("[FALMIRA]\r\nFALANDO=   \r\nECOAROPCAO=  Sim  \r\n");
  // A blank value counts as missing: the default is returned and also stored in the file, as the
  // raw read that follows shows.
  EXPECT_EQ(FmCrt::readSettingOrDefault("FALMIRA", "FALANDO", "Sim"), "Sim");
  EXPECT_EQ(FmCrt::readRawSetting("FALMIRA", "FALANDO", "", env.userIni()), "Sim");
  EXPECT_EQ(FmCrt::readSettingOrDefault("FALMIRA", "ECOAROPCAO", "Nao"), "Sim");
  // The default is returned and stored exactly as given, so "@/x" comes back without expansion.
  EXPECT_EQ(FmCrt::readSettingOrDefault("NOVA", "CHAVE", "@/x"), "@/x");
  EXPECT_EQ(FmCrt::readRawSetting("NOVA", "CHAVE", "", env.userIni()), "@/x");
}

TEST_F(Settings, WriteKeepsOtherLinesAndCreatesSections) {
  user("; topo\r\n[A]\r\nX=1\r\nlinha sem igual\r\n\r\n[B]\r\nY=2\r\n");
  // The write matches "x" in section "a" case-insensitively and keeps the existing "X" spelling.
  // New key Z goes after the section's last non-blank line, before the blank line. New section C
  // is added at the end after a blank line.
  FmCrt::writeSetting("a", "x", "9");
  FmCrt::writeSetting("A", "Z", "");
  FmCrt::writeSetting("C", "W", "novo");
  EXPECT_EQ(readFile(env.userIni()),
            "; topo\r\n[A]\r\nX=9\r\nlinha sem igual\r\nZ=\r\n\r\n[B]\r\nY=2\r\n\r\n[C]\r\nW=novo\r\n");
}

TEST_F(Settings, FirstWriteCreatesTheUserFolder) {
  ASSERT_FALSE(std::filesystem::exists(env.userIni()));
  // The user file and its folder do not exist before this write, so writeSetting must create both.
  FmCrt::writeSetting("ROLVISTA", "1", "gatos");
  EXPECT_EQ(readFile(env.userIni()), "[ROLVISTA]\r\n1=gatos\r\n");
}

TEST_F(Settings, ValuesCannotAddLines) {
  // Each CR and each LF becomes a space, so "\r\n" gives two spaces and the value stays on one
  // line.
  FmCrt::writeSetting("S", "K", "a\r\n[X]\nB=1");
  EXPECT_EQ(FmCrt::readSetting("X", "B"), "");
  EXPECT_EQ(FmCrt::readSetting("S", "K"), "a  [X] B=1");
}

TEST_F(Settings, LongValuesAreCut) {
  user("[S]\r\nK=" + std::string(60000, 'v') + "\r\n");
  // A 60000-character value reads back as exactly 49999 characters.
  EXPECT_EQ(FmCrt::readSetting("S", "K").size(), 49999u);
}

TEST_F(Settings, GarbageFilesReadAsMissingAndKeepTheirLines) {
  // The input is 13 raw bytes including a NUL, one 10 MiB line, and a key line that sits under no
  // section. None of it yields a setting, but a later write must keep every byte of it as a
  // prefix.
  std::string garbage = std::string("\x00\x01\xff\xfe binario", 13) + "\n" + std::string(10 << 20, 'z') +
                        "\nsem colchetes=1\n";
  user(garbage);
  EXPECT_EQ(FmCrt::readSetting("S", "sem colchetes"), "");
  FmCrt::writeSetting("S", "K", "v");
  std::string after = readFile(env.userIni());
  EXPECT_EQ(after.substr(0, garbage.size()), garbage);
  EXPECT_EQ(FmCrt::readSetting("S", "K"), "v");
}

TEST_F(Settings, WritesReplaceTheFileAtomically) {
  user("[S]\r\nK=1\r\n");
  struct stat before;
  ASSERT_EQ(::stat(env.userIni().c_str(), &before), 0);
  FmCrt::writeSetting("S", "K", "2");
  struct stat after;
  ASSERT_EQ(::stat(env.userIni().c_str(), &after), 0);
  // A new inode shows the write built a new file and put it in place, rather than changing the old
  // one in place.
  EXPECT_NE(before.st_ino, after.st_ino);
  // Only the settings file and its lock file may remain, so no temporary file is left behind.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(env.userIni()).parent_path()))
    EXPECT_TRUE(e.path().filename() == "Falmira.ini" || e.path().filename() == ".Falmira.ini.lock")
        << e.path();
}

TEST_F(Settings, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 3, kKeys = 40;
  for (int w = 0; w < kWriters; ++w) {
    // Three children each write 40 distinct keys at the same time. All 120 must survive, so each
    // write has to work from the latest file, not from an older copy.
    if (::fork() == 0) {
      for (int k = 0; k < kKeys; ++k) FmCrt::writeSetting("S", std::to_string(w) + "_" + std::to_string(k), "v");
      ::_exit(0);
    }
  }
  for (int w = 0; w < kWriters; ++w) ::wait(nullptr);
  for (int w = 0; w < kWriters; ++w)
    for (int k = 0; k < kKeys; ++k)
      EXPECT_EQ(FmCrt::readSetting("S", std::to_string(w) + "_" + std::to_string(k)), "v");
}

TEST_F(Settings, SystemFileServesWhenTheUserHasNone) {
  writeFile(env.systemIni(), "[S]\r\nK=sistema\r\n");
  // With no user file, configDirectory points at the system folder and reads come from the system
  // file.
  EXPECT_EQ(FmCrt::configDirectory(), env.systemDir());
  EXPECT_EQ(FmCrt::readSetting("S", "K"), "sistema");
  FmCrt::writeSetting("S", "K", "novo");
  // The written value must read back whichever file took the write.
  if (::geteuid() != 0) {
    // Not writable for a normal user: the user's own copy takes over.
    ::chmod(env.systemIni().c_str(), 0444);
  }
  EXPECT_EQ(FmCrt::readSetting("S", "K"), "novo");
}

TEST_F(Settings, InstallationDefaultsReachAUserFileThatLacksThem) {
  writeFile(env.systemIni(), "[SINTETIZADOR]\r\nCORTEFON3=900\r\nSOBRAFON3=@/x\r\n");
  writeFile(env.userIni(), "[TRADUTOR]\r\nVELOCIDADE=3\r\n");
  // readSetting looks only at the user file once that file exists. readInstalledSetting falls back
  // to the system file and expands "@/" against the family directory.
  EXPECT_EQ(FmCrt::readSetting("SINTETIZADOR", "CORTEFON3"), "");
  EXPECT_EQ(FmCrt::readInstalledSetting("SINTETIZADOR", "CORTEFON3"), "900");
  EXPECT_EQ(FmCrt::readInstalledSetting("SINTETIZADOR", "SOBRAFON3"), FmCrt::familyDirectory() + "/x");
  FmCrt::writeSetting("SINTETIZADOR", "CORTEFON3", "100");  // the user's own value wins
  EXPECT_EQ(FmCrt::readInstalledSetting("SINTETIZADOR", "CORTEFON3"), "100");
  EXPECT_EQ(FmCrt::readInstalledSetting("SINTETIZADOR", "INTERPAL3"), "");
  // The system file is left byte-identical by all of the above.
  EXPECT_EQ(readFile(env.systemIni()), "[SINTETIZADOR]\r\nCORTEFON3=900\r\nSOBRAFON3=@/x\r\n");
}

TEST_F(Settings, LegacyModeConsultsAndMirrorsTheSystemCopy) {
  user("[S]\r\nVAZIA=\r\nCHEIA=usuario\r\n");
  writeFile(env.systemIni(), "[S]\r\nVAZIA=sistema\r\nCHEIA=sistema\r\n");
  // Outside legacy mode, a blank user value stays blank even though the system file has a value.
  EXPECT_EQ(FmCrt::readSetting("S", "VAZIA"), "");
  FmCrt::legacySettings = true;
  EXPECT_EQ(FmCrt::readSetting("S", "VAZIA"), "sistema");
  EXPECT_EQ(FmCrt::readSetting("S", "CHEIA"), "usuario");
  FmCrt::writeSetting("S", "NOVA", "x");
  // In legacy mode a write lands in both the system and the user file.
  EXPECT_EQ(FmCrt::readRawSetting("S", "NOVA", "", env.systemIni()), "x");
  EXPECT_EQ(FmCrt::readRawSetting("S", "NOVA", "", env.userIni()), "x");
}

TEST_F(Settings, LegacyModeNeverCreatesTheSystemCopy) {
  FmCrt::legacySettings = true;
  FmCrt::writeSetting("S", "K", "x");
  EXPECT_FALSE(std::filesystem::exists(env.systemIni()));
  EXPECT_EQ(FmCrt::readSetting("S", "K"), "x");
}

// Runs `body` in a child process (the settings module tells a write failure
// only once per run) and answers its exit status.
template <typename Body>
int inChild(Body body) {
  pid_t pid = ::fork();
  // The body's return value becomes the child's exit code; 100 marks a child that did not exit
  // normally.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// These globals are changed only inside forked children, so the parent's copies stay at their
// start values.
int messagesTold = 0;
std::string lastMessage;
void countMessage(const std::string& message) {
  ++messagesTold;
  lastMessage = message;
}

// The user's folder belongs to an unprivileged user; the settings file to
// someone else and readable only by its owner (what a run under sudo leaves).
// As root the test drops to that user in the child; otherwise the file's mode
// alone makes it unreadable.
constexpr uid_t kOtherUser = 65534;
void makeForeignSettings(const testenv::ScratchSettings& env) {
  std::string dir = env.root() + "/config/Falmira";
  // As root, the config folders go to kOtherUser while the file stays root's with mode 0600. As a
  // normal user, mode 0000 alone makes the file unreadable.
  if (::geteuid() == 0) {
    ::chmod(env.root().c_str(), 0755);
    ::chown((env.root() + "/config").c_str(), kOtherUser, kOtherUser);
    ::chown(dir.c_str(), kOtherUser, kOtherUser);
    ::chown(env.userIni().c_str(), 0, 0);
  }
  ::chmod(env.userIni().c_str(), ::geteuid() == 0 ? 0600 : 0000);
}
bool becomeOtherUser() {
  if (::geteuid() != 0) return true;
  // Groups and gid are dropped before the uid, because after setuid the process could no longer
  // change its gid.
  return ::setgroups(0, nullptr) == 0 && ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0;
}

TEST_F(Settings, UnreadableFileIsNeverReplacedAndTheFailureIsToldOnce) {
  std::string ini = "[FALMIRA]\r\nPGMFALMIRA=/opt/fam\r\n[ROLVISTA]\r\nSERVIDORBUSCA=busca:80\r\n1=gatos\r\n";
  user(ini);
  makeForeignSettings(env);
  int code = inChild([] {
    if (!becomeOtherUser()) return 10;
    // This write fails before any reporter is set. The read afterward must still fall back to the
    // default "3".
    FmCrt::writeSetting("ROLVISTA", "1", "cachorros");
    if (FmCrt::readSettingOrDefault("TRADUTOR", "VELOCIDADE", "3") != "3") return 11;
    FmCrt::setSettingsWriteReporter(countMessage);  // a failure before the reporter waits for it
    FmCrt::writeSetting("ROLVISTA", "2", "x");
    // Two failing writes must produce exactly one message, and it must name the settings file.
    if (messagesTold != 1) return 12;
    if (lastMessage.find("Falmira.ini") == std::string::npos) return 13;
    return 0;
  });
  EXPECT_EQ(code, 0);
  // The unreadable file keeps its content and, under root, its owner; it is not replaced by a new
  // file.
  EXPECT_EQ(readFile(env.userIni()), ini);
  struct stat st;
  ASSERT_EQ(::stat(env.userIni().c_str(), &st), 0);
  // The ownership check applies only as root, because only root changed the owner in
  // makeForeignSettings.
  if (::geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 0u);
  }
  ::chmod(env.userIni().c_str(), 0600);
}

TEST_F(Settings, DirectoryInTheFilesPlaceIsToldOnce) {
  // A directory sits at the settings file's path, so every write fails. Two writes must give one
  // message and leave the directory in place.
  std::filesystem::create_directories(env.userIni());
  int code = inChild([] {
    FmCrt::setSettingsWriteReporter(countMessage);
    FmCrt::writeSetting("S", "K", "1");
    FmCrt::writeSetting("S", "K", "2");
    return messagesTold == 1 ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(std::filesystem::is_directory(env.userIni()));
}

TEST_F(Settings, WritesGoThroughSymbolicLinks) {
  std::string real = env.root() + "/guardado/Falmira.ini";
  writeFile(real, "[S]\r\nK=1\r\n");
  std::filesystem::create_directories(std::filesystem::path(env.userIni()).parent_path());
  // The link is relative to the user folder. The write must update the target and leave the link
  // itself as a link.
  std::filesystem::create_symlink("../../guardado/Falmira.ini", env.userIni());
  FmCrt::writeSetting("S", "K", "2");
  EXPECT_TRUE(std::filesystem::is_symlink(env.userIni()));
  EXPECT_EQ(readFile(real), "[S]\r\nK=2\r\n");
  EXPECT_EQ(FmCrt::readSetting("S", "K"), "2");
}

TEST_F(Settings, NewAndChangedLinesEndInCrLf) {
  // Lines left unchanged keep their LF endings. The changed line, the unterminated last line and
  // the new lines all end in CRLF.
  user("[S]\nK=1\nL=2");
  FmCrt::writeSetting("S", "K", "9");
  FmCrt::writeSetting("T", "M", "3");
  EXPECT_EQ(readFile(env.userIni()), "[S]\nK=9\r\nL=2\r\n\r\n[T]\r\nM=3\r\n");
}

// A file whose last line ends in a lone CR: the line added after it starts a
// line of its own and reads back.
TEST_F(Settings, AValueAddedAfterALastLineEndedByCrReadsBack) {
  // Each case ends in a lone CR. The new key must still be read back, whether its section already
  // exists or is being created.
  for (const char* file : {"[S]\r", "[S]\r\nK=1\r", "[T]\r\nX=1\r"}) {
    user(file);
    FmCrt::writeSetting("S", "NOVA", "valor");
    EXPECT_EQ(FmCrt::readSetting("S", "NOVA"), "valor") << file;
  }
}

TEST_F(Settings, ChangesByOthersAreSeenAtTheNextRead) {
  // Same size, same second: the cached copy must still be dropped.
  user("[S]\r\nK=1\r\n");
  EXPECT_EQ(FmCrt::readSetting("S", "K"), "1");
  {
    // Byte 7 is the "1" of "K=1" ("[S]\r\n" takes bytes 0 to 4 and "K=" bytes 5 and 6). Replacing
    // it keeps the file the same size.
    std::ofstream out(env.userIni(), std::ios::binary | std::ios::in);
    out.seekp(7);
    out << '2';
  }
  EXPECT_EQ(FmCrt::readSetting("S", "K"), "2");
  ::unlink(env.userIni().c_str());
  // After the file is deleted, the cached value must not be returned.
  EXPECT_EQ(FmCrt::readSetting("S", "K"), "");
}

TEST_F(Settings, RegistryMapping) {
  std::string v;
  // A known per-user key maps to the scratch config folder, and another known key maps to a fixed
  // path. A name with no backslash, or a key that is not known, returns false.
  EXPECT_TRUE(FmCrt::readRegistryString(
      "HKEY_CURRENT_USER", "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders\\AppData", v));
  EXPECT_EQ(v, env.root() + "/config");
  EXPECT_TRUE(FmCrt::readRegistryString("HKEY_LOCAL_MACHINE", "SOFTWARE\\TCTS\\Mbrola\\databases\\br1", v));
  EXPECT_EQ(v, "/usr/share/mbrola/br1");
  EXPECT_FALSE(FmCrt::readRegistryString("HKEY_CURRENT_USER", "SemBarra", v));
  EXPECT_FALSE(FmCrt::readRegistryString("HKEY_CURRENT_USER", "Software\\Outra\\Chave", v));
}

}  // namespace

namespace {

TEST(SettingValues, WholeNumbersAndBlanks) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {{"42", true, 42},        {" \t-7 \r", true, -7}, {"+3", true, 3},
               {"", false, 0},          {"-", false, 0},        {"12a", false, 0},
               {"1 2", false, 0},       {"999999999", true, 999999999},
               {"9999999999", false, 0}, {"0x10", false, 0}};
  for (const Case& c : cases) {
    int v = 0;
    EXPECT_EQ(FmCrt::parseWholeNumber(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_EQ(FmCrt::trimBlanks("\t  Sim \r\n"), "Sim");
  // trimBlanks strips control bytes as well, so a string made only of blanks and \x01 becomes
  // empty.
  EXPECT_EQ(FmCrt::trimBlanks(" \x01 "), "");
}

}  // namespace

namespace {

// The family folder and the machine settings folders from the program's
// folder: the build folder holds everything; an installed program in
// PREFIX/bin has its family in PREFIX/lib/falmira and its defaults in
// PREFIX/etc or, for /usr, /etc.
TEST(FamilyLayout, FoundFromTheProgramsOwnFolder) {
  testenv::ScratchSettings env;
  const std::string r = env.root();
  std::filesystem::create_directories(r + "/raiz/usr/bin");
  std::filesystem::create_directories(r + "/raiz/usr/lib/falmira");
  std::filesystem::create_directories(r + "/solta/bin");
  struct Case {
    std::string folder;
    bool installed;
    std::string family;
    std::vector<std::string> machine;
  } cases[] = {
      {r + "/build", false, r + "/build", {r + "/build/etc/falmira"}},
      {r + "/raiz/usr/bin", true, r + "/raiz/usr/lib/falmira",
       {r + "/raiz/usr/etc/falmira", r + "/raiz/etc/falmira"}},
      // A bin folder without the family's lib folder is a folder like any other.
      {r + "/solta/bin", false, r + "/solta/bin", {r + "/solta/bin/etc/falmira"}},
  };
  for (const Case& c : cases) {
    FmCrt::FamilyLayout layout = FmCrt::familyLayoutOf(c.folder);
    EXPECT_EQ(layout.installed, c.installed) << c.folder;
    EXPECT_EQ(layout.family, c.family) << c.folder;
    EXPECT_EQ(layout.machineSettings, c.machine) << c.folder;
  }
}

}  // namespace
