/*
 * Checks how the name file, the list of a run's files with their types and units, is turned into
 * open units and run settings, and which texts are refused. Each case builds its own NameFileRun,
 * which puts small input files into a temporary directory; read() then writes the name file there
 * and passes it to BTN5_READ_NAME_FILE on an open unit. Afterwards a test looks at the units and
 * settings left in run, or calls listing(), which closes the units, and compares the text. The
 * error tests tell apart RunStop with its printed message, InputError naming an entry, and FatalIo
 * for a file that cannot be opened.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "platform/errors.h"
#include "platform/units.h"
#include "tests/support/case_files.h"
#include "transport/framework/btn5.h"
#include "transport/framework/reader_error.h"
#include "transport/framework/transport_run.h"

namespace {

using korva::testing::read_file;
using korva::testing::TempDir;
using korva::testing::write_file;
using quorax::TransportRun;

// Members are built in the order declared and destroyed in reverse, so the two streams must stand
// before run, which is constructed from them, and dir must outlast the units that run has open on
// its files.
struct NameFileRun {
  TempDir dir;
  std::istringstream keyboard;
  std::ostringstream screen;
  TransportRun run{keyboard, screen};

  // Inputs have to exist before the name file is read, since a missing one is a fatal error. m.lst
  // is left out on purpose: the run creates it, and one test takes its absence as proof that
  // nothing was opened.
  NameFileRun() {
    write_file(dir.file("m.btn"), "btn\n");
    write_file(dir.file("m.ftl"), "ftl\n");
    write_file(dir.file("m.pkg"), "pkg\n");
    write_file(dir.file("my model.btn"), "btn\n");
  }
  std::string f(const char* name) const { return dir.file(name); }
  // LIST has to be the first entry. Unit 0 asks for the default of the type, so this text gives
  // the listing unit 16, BTN unit 1 and FTL unit 10.
  std::string base() const {
    return "LIST 0 " + f("m.lst") + "\nBTN 0 " + f("m.btn") + "\nFTL 0 " + f("m.ftl") + "\n";
  }
  // Reads the name file text as the driver does (unit 99 open around the call).
  void read(const std::string& text) {
    // If the reader throws, the close at the end is skipped and unit 99 stays open. Tests that go
    // on to read files after an error therefore close all units first, directly or through
    // listing().
    write_file(f("m.nam"), text);
    run.units.open(quorax::kNameFileUnit, f("m.nam"), korva::FileForm::Formatted,
                   korva::FileStatus::Old, korva::FileAction::Read);
    quorax::BTN5_READ_NAME_FILE(run);
    run.units.close(quorax::kNameFileUnit);
  }
  // The units are closed first so that everything written has reached the file. Checks on open
  // units must come before this call.
  std::string listing() {
    run.units.close_all();
    return read_file(f("m.lst"));
  }
};

// The name ends up in the name of the generated test, where GoogleTest accepts only letters,
// digits and underscores. unit, form and action are the expected results, not input.
struct OpenRule {
  const char* name;
  const char* entry;  // appended after LIST, BTN and FTL; FILE stands for the file name
  const char* file;
  int unit;
  korva::FileForm form;
  korva::FileAction action;
};

class NameFileOpenRules : public ::testing::TestWithParam<OpenRule> {};

TEST_P(NameFileOpenRules, OpensEachTypeWithItsUnitFormAndAccess) {
  const OpenRule& rule = GetParam();
  NameFileRun c;
  std::string entry = rule.entry;
  // The search is case-sensitive and replaces the first match only, so an entry must hold FILE in
  // capitals just once, at the place of the file name.
  entry.replace(entry.find("FILE"), 4, c.f(rule.file));
  // A BTN or FTL entry under test stands in for the base's own: a unit may be named once.
  std::string type = entry.substr(0, 3);
  // Three letters are enough to recognise BTN and FTL in either case. A data entry gives DAT,
  // which matches neither, so both base entries stay in the text.
  for (char& ch : type) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string base = "LIST 0 " + c.f("m.lst") + "\n";
  if (type != "BTN") base += "BTN 0 " + c.f("m.btn") + "\n";
  if (type != "FTL") base += "FTL 0 " + c.f("m.ftl") + "\n";
  c.read(base + entry + "\n");
  korva::Unit* unit = c.run.units.find(rule.unit);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->path(), c.f(rule.file));
  EXPECT_EQ(unit->form(), rule.form);
  EXPECT_EQ(unit->action(), rule.action);
  EXPECT_TRUE(korva::file_exists(c.f(rule.file)));  // DATA files are created
}

using korva::FileAction;
using korva::FileForm;
// A unit other than 0 is taken as written, while 0 gives the default: 1 for BTN, 2 for ADV, 10 for
// FTL, 13 for KRX. The link file is a stream unless FREE makes it formatted, and DATA entries are
// the ones opened for writing too. The quoted case needs its quotes because the file name contains
// a blank.
INSTANTIATE_TEST_SUITE_P(
    Types, NameFileOpenRules,
    ::testing::Values(
        OpenRule{"BtnOwnUnit", "BTN 7 FILE", "m.btn", 7, FileForm::Formatted, FileAction::Read},
        OpenRule{"FtlDefault", "FTL 0 FILE", "m.ftl", 10, FileForm::Stream, FileAction::Read},
        OpenRule{"FtlFreePrint", "ftl 0 FILE free print", "m.ftl", 10, FileForm::Formatted,
                 FileAction::Read},
        OpenRule{"FtlOwnUnit", "FTL 33 FILE", "m.ftl", 33, FileForm::Stream, FileAction::Read},
        OpenRule{"DataBinary", "DATA(BINARY) 50 FILE", "new.bin", 50, FileForm::Stream,
                 FileAction::ReadWrite},
        OpenRule{"Data", "data 51 FILE", "new.dat", 51, FileForm::Formatted, FileAction::ReadWrite},
        OpenRule{"Adv", "ADV 0 FILE", "m.pkg", 2, FileForm::Formatted, FileAction::Read},
        OpenRule{"Krx", "KRX 0 FILE", "m.pkg", 13, FileForm::Formatted, FileAction::Read},
        OpenRule{"QuotedName", "BTN 0 'FILE'", "my model.btn", 1, FileForm::Formatted,
                 FileAction::Read}),
    [](const ::testing::TestParamInfo<OpenRule>& info) { return std::string(info.param.name); });

TEST(NameFile, PackageUnitsDefaultsAndExplicitUnits) {
  NameFileRun c;
  const std::string pkg = c.f("m.pkg");
  // The same file may stand under several entries as long as the units differ: here m.pkg goes on
  // 22, 3, 4, 8, 9 and -12.
  c.read(c.base() + "ADV 22 " + pkg + "\ndsp 0 " + pkg + "\nSSM 0 " + pkg + "\nRCT 0 " + pkg +
         "\nGCG 0 " + pkg + "\nTOB -12 " + pkg + "\n");
  EXPECT_EQ(c.run.PACKAGE_UNITS[quorax::kSlotADV], 22);
  EXPECT_EQ(c.run.PACKAGE_UNITS[quorax::kSlotDSP], 3);
  EXPECT_EQ(c.run.PACKAGE_UNITS[quorax::kSlotSSM], 4);
  EXPECT_EQ(c.run.PACKAGE_UNITS[quorax::kSlotRCT], 8);
  EXPECT_EQ(c.run.PACKAGE_UNITS[quorax::kSlotGCG], 9);
  // A negative unit is stored with its sign, and the slot does not count as active. A package
  // without an entry, such as KRX here, keeps 0.
  EXPECT_EQ(c.run.PACKAGE_UNITS[quorax::kSlotTOB], -12);
  EXPECT_FALSE(c.run.active(quorax::kSlotTOB));
  EXPECT_EQ(c.run.PACKAGE_UNITS[quorax::kSlotKRX], 0);
  EXPECT_EQ(c.run.LISTING_UNIT, 16);
  EXPECT_EQ(c.run.BTN_UNIT, 1);
  EXPECT_EQ(c.run.LINK_UNIT, 10);
}

TEST(NameFile, LinkOptionsInEitherOrder) {
  for (const char* options : {"free print", "PRINT FREE"}) {
    NameFileRun c;
    c.read("LIST 0 " + c.f("m.lst") + "\nBTN 0 " + c.f("m.btn") + "\nftl 0 " + c.f("m.ftl") + " " +
           options + "\n");
    EXPECT_EQ(c.run.link.LINK_FREE_FORMAT, 1) << options;
    EXPECT_EQ(c.run.link.LINK_ECHO, 'Y') << options;
  }
  // Without options both settings keep their defaults, which shows that the values above come from
  // the words on the FTL line.
  NameFileRun plain;
  plain.read(plain.base());
  EXPECT_EQ(plain.run.link.LINK_FREE_FORMAT, 0);
  EXPECT_EQ(plain.run.link.LINK_ECHO, ' ');
}

// A line is cut at column 200: text after a file name that ends before the cut (a long
// comment, the options of an entry) is ignored, the entry read as if it were not there.
TEST(NameFile, TextBeyondTheCutIsIgnoredWhenTheFileNameEndsBefore) {
  for (const std::size_t pad : {150u, 300u}) {
    NameFileRun c;
    std::string ftl = "FTL 0 " + c.f("m.ftl") + " FREE PRINT";
    // Padding the entry to 198 characters puts the blank before the remark in column 199 and its
    // first letter in column 200, right at the cut. The max keeps a long temporary path from being
    // shortened by the resize.
    ftl.resize(std::max<std::size_t>(ftl.size(), 198) , ' ');
    const std::string tail = " remark" + std::string(pad, '-');
    c.read("LIST 0 " + c.f("m.lst") + "\nBTN 0 " + c.f("m.btn") + "\n" + ftl + tail + "\n");
    EXPECT_EQ(c.run.link.LINK_FREE_FORMAT, 1) << pad;
    EXPECT_EQ(c.run.link.LINK_ECHO, 'Y') << pad;
    EXPECT_TRUE(c.run.units.is_open(c.run.LINK_UNIT)) << pad;
  }
}

TEST(NameFile, CommentsEchoedOnlyOnceTheListingIsOpenAndEntriesEchoed) {
  NameFileRun c;
  // The comment and the blank lines before LIST do not count as entries, so LIST is still the
  // first one. They leave no trace in the listing, which is not open yet.
  c.read("# before\n\n   \nLIST 20 " + c.f("m.lst") + "\n# after\nBTN 0 " + c.f("m.btn") +
         "\nFTL 0 " + c.f("m.ftl") + "\n");
  EXPECT_EQ(c.run.LISTING_UNIT, 20);
  const std::string listing = c.listing();
  EXPECT_EQ(listing.find("# before"), std::string::npos);
  std::string after = "# after";
  // A comment is echoed at the full width of 200 characters, trailing blanks included. The
  // comparison below covers the whole listing, so a changed blank or line break anywhere fails the
  // test.
  after.resize(200, ' ');
  const std::string expected = " LISTING FILE: " + c.f("m.lst") + "\n" + std::string(25, ' ') +
                               "UNIT  20\n" + after + "\n \n OPENING " + c.f("m.btn") +
                               "\n FILE TYPE:BTN   UNIT   1\n \n OPENING " + c.f("m.ftl") +
                               "\n FILE TYPE:FTL   UNIT  10\n";
  EXPECT_EQ(listing, expected);
}

struct Refusal {
  const char* name;
  const char* text;     // name-file text; LST, BTN, FTL stand for the file names
  const char* screen;   // expected on the screen ("" for none)
  const char* listing;  // expected at the end of the listing ("" for none)
};

class NameFileRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(NameFileRefusals, StopWithTheirMessage) {
  const Refusal& r = GetParam();
  NameFileRun c;
  std::string text = r.text;
  for (const auto& [key, file] : {std::pair{"LST", "m.lst"}, {"BTN", "m.btn"}, {"FTL", "m.ftl"}}) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      // Only a key after a blank is a file name; at the start of the text or of a line it is the
      // file type. "BTN 0 BTN" thus becomes "BTN 0 " followed by the path of m.btn.
      if (at > 0 && text[at - 1] == ' ') text.replace(at, 3, c.f(file));
    }
  }
  EXPECT_THROW(c.read(text), korva::RunStop);
  EXPECT_EQ(c.screen.str(), r.screen);
  // The listing is read only when a text is expected, as a run refused at its first entry need not
  // have one. Just the end is compared, because the lines before it echo the entries already
  // opened.
  if (*r.listing != '\0') {
    const std::string listing = c.listing();
    const std::string tail = r.listing;
    ASSERT_GE(listing.size(), tail.size());
    EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail);
  }
}

// The type is reported in capitals, so foo comes back as FOO. The entry on unit 99 also repeats
// the listing's file, yet the message must be about the unit: that number is held by the name file
// during the read.
INSTANTIATE_TEST_SUITE_P(
    Errors, NameFileRefusals,
    ::testing::Values(
        Refusal{"ListNotFirst", "BTN 0 BTN\n", " FIRST ENTRY IN NAME FILE MUST BE \"LIST\".\n", ""},
        Refusal{"ListTwice", "LIST 0 LST\nLIST 0 LST\n", " ILLEGAL FILE TYPE IN NAME FILE: LIST\n",
                ""},
        Refusal{"UnknownType", "LIST 0 LST\nfoo 5 BTN\n", " ILLEGAL FILE TYPE IN NAME FILE: FOO\n",
                ""},
        Refusal{"OnlyComments", "# only a comment\n\n", " NAME FILE IS EMPTY.\n", ""},
        Refusal{"Empty", "", " NAME FILE IS EMPTY.\n", ""},
        // Both reach the screen as well as the listing.
        Refusal{"NoLinkFile", "LIST 0 LST\nBTN 0 BTN\n",
                " Flow-Transport Link FILE HAS NOT BEEN OPENED.\n",
                " Flow-Transport Link FILE HAS NOT BEEN OPENED.\n"},
        Refusal{"NoBtnFile", "LIST 0 LST\nFTL 0 FTL\n", " BTN PACKAGE FILE HAS NOT BEEN OPENED.\n",
                " BTN PACKAGE FILE HAS NOT BEEN OPENED.\n"},
        Refusal{"Unit99", "LIST 0 LST\nDATA 99 LST\nBTN 0 BTN\nFTL 0 FTL\n",
                " ILLEGAL UNIT IN NAME FILE: UNIT 99 IS RESERVED FOR THE NAME FILE (FILE TYPE: "
                "DATA)\n",
                ""}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Entries that would lose or destroy a file: refused naming the name file's line, before
// anything is written to an input.
TEST(NameFile, EntriesThatWouldLoseOrDestroyAFileAreRefused) {
  struct Case {
    const char* what;
    const char* text;   // @lst, @btn, ...: file names
    const char* error;  // part of the message, with the same names
  };
  // Files are compared by what they are, not by how they are spelled: a path with "/./" and a
  // symbolic link both lead back to m.btn. A unit clash is found after defaults are filled in: BTN
  // 0 becomes unit 1 and collides with the explicit FTL 1. Line numbers count from 1 in the name
  // file.
  const Case cases[] = {
      {"listing on the btn input", "LIST 0 @btn\nBTN 0 @btn\nFTL 0 @ftl\n",
       "line 1 (entry: FILE TYPE, UNIT, FILE NAME): the LIST file @btn is the BTN input @btn of "
       "this run; refused so that the input is not overwritten"},
      {"listing through another path", "LIST 0 @dotted\nBTN 0 @btn\nFTL 0 @ftl\n",
       "the LIST file @dotted is the BTN input @btn"},
      {"data file through a link", "LIST 0 @lst\nBTN 0 @btn\nFTL 0 @ftl\nDATA 30 @link\n",
       "line 4 (entry: FILE TYPE, UNIT, FILE NAME): the DATA file @link is the BTN input @btn"},
      {"listing on the name file", "LIST 0 @nam\nBTN 0 @btn\nFTL 0 @ftl\n",
       "the LIST file @nam is the name file itself"},
      {"unit twice", "LIST 0 @lst\nBTN 0 @btn\nFTL 1 @ftl\n",
       "line 3 (entry: FILE TYPE, UNIT, FILE NAME): unit 1 of this FTL entry is already used by "
       "the entry on line 2"},
      {"name cut at column 199", "LIST 0 @lst\nBTN 0 @btn\nFTL 0 @long\n",
       "line 3 (entry: FILE TYPE, UNIT, FILE NAME): the file name goes on beyond column 199, "
       "the last one read, so it would be cut"},
      {"quoted name cut at column 199", "LIST 0 @lst\nBTN 0 @btn\nFTL 0 '@long'\n",
       "line 3 (entry: FILE TYPE, UNIT, FILE NAME): the file name goes on beyond column 199"},
  };
  for (const Case& c : cases) {
    NameFileRun run;
    std::filesystem::create_symlink(run.f("m.btn"), run.f("link.btn"));
    // The long name relies on its length: "FTL 0 " takes 6 columns and the letters 190, which
    // makes 196, and the directory in front pushes the end past column 199.
    const std::pair<const char*, std::string> names[] = {
        {"@dotted", run.dir.path().string() + "/./m.btn"},
        {"@long", run.f(std::string(190, 'a').c_str())},
        {"@link", run.f("link.btn")},
        {"@lst", run.f("m.lst")},
        {"@btn", run.f("m.btn")},
        {"@ftl", run.f("m.ftl")},
        {"@nam", run.f("m.nam")}};
    // Used on the name file text and on the expected message alike, so that both hold the same
    // paths. The search goes on behind the inserted path, which is therefore not scanned for keys
    // itself.
    auto named = [&](std::string text) {
      for (const auto& [key, file] : names)
        for (auto at = text.find(key); at != std::string::npos;
             at = text.find(key, at + file.size()))
          text.replace(at, std::strlen(key), file);
      return text;
    };
    const std::string before = read_file(run.f("m.btn"));
    // The refusal must arrive as an InputError, which carries the line and entry. That handler
    // stands before the one for RunStop, which counts an ordinary stop as a failure even though
    // the run did end.
    try {
      run.read(named(c.text));
      ADD_FAILURE() << c.what << ": no error";
    } catch (const quorax::InputError& e) {
      EXPECT_NE(e.text.find(named(c.error)), std::string::npos) << c.what << ": " << e.text;
    } catch (const korva::RunStop&) {
      ADD_FAILURE() << c.what << ": a stop: " << run.screen.str();
    }
    run.run.units.close_all();
    // Compared after close_all, so that anything a unit still had to write would show up in the
    // file.
    EXPECT_EQ(read_file(run.f("m.btn")), before) << c.what;
  }
}

// An entry on a file the run reads or writes under a fixed name (the coupling's files, the
// per-component results) is refused before anything is opened, also through a link; the
// coupling's own files count only in a run with the coupling package.
TEST(NameFile, EntriesOnTheFilesOfFixedNameAreRefused) {
  struct Case {
    const char* what;
    const char* entries;  // after LIST, BTN and FTL
    const char* error;    // "" when accepted
  };
  const Case cases[] = {
      {"engine output as a data file", "KRX 13 korva_ph.dat\nDATA 30 kaout.dat\n",
       "line 5 (entry: FILE TYPE, UNIT, FILE NAME): the DATA file kaout.dat is kaout.dat, a file "
       "this run writes under that name"},
      {"database as a data file", "DATA 30 ./korva_datab.dat\nKRX 0 korva_ph.dat\n",
       "the DATA file ./korva_datab.dat is korva_datab.dat, a file this run reads under that name"},
      {"generated input as a package input", "KRX 13 korva_ph.dat\nADV 2 kainp.dat\n",
       "the ADV file kainp.dat is kainp.dat, a file this run writes"},
      {"text concentrations through a link", "KRX 13 korva_ph.dat\nDATA 30 acn.link\n",
       "the DATA file acn.link is KORVAnnn.ACN"},
      {"prefix file as a data file", "KRX 13 korva_ph.dat\nDATA(BINARY) 31 prefix.kldx\n",
       "the DATA(BINARY) file prefix.kldx is prefix.kldx"},
      {"concentration file", "DATA 30 KORVA012S.UCN\n", "the DATA file KORVA012S.UCN is KORVAnnnS.UCN"},
      {"mass summary as an input", "BTN 0 KORVA002.MAS\n", "the BTN file KORVA002.MAS is KORVAnnn.MAS"},
      {"grid file", "DATA 30 QUOR.CNF\n", "the DATA file QUOR.CNF is QUOR.CNF"},
      {"coupling files without the coupling", "DATA 30 kaout.dat\nDATA 31 korva_datab.dat\n", ""},
      {"the definition file as the coupling's input", "KRX 13 korva_ph.dat\n", ""},
      {"a name like a result's", "DATA 30 KORVA01.UCN\nDATA 31 KORVA001.UCNX\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NameFileRun run;
    // The fixed names and the entries below are relative, so the run has to work inside the
    // temporary directory. Declared after run, this object is destroyed first, and the old
    // directory is back before the temporary one goes.
    korva::testing::ScopedChdir here(run.dir.path());
    write_file(run.f("korva_ph.dat"), "definition\n");
    write_file(run.f("KORVA002.MAS"), "mas\n");
    // The target is a relative name, which is resolved from the directory of the link. It need not
    // exist yet; the file is written on the next line.
    std::filesystem::create_symlink("KORVA003.ACN", run.f("acn.link"));
    write_file(run.f("KORVA003.ACN"), "acn\n");
    std::filesystem::copy_file(run.f("m.pkg"), run.f("kainp.dat"));
    const std::string text = "LIST 0 m.lst\nBTN 0 m.btn\nFTL 0 m.ftl\n" + std::string(c.entries);
    try {
      run.read(text);
      // Reached only when the name file was accepted, so it fails for a case that expects a
      // message. The check for an empty error in the handler below is its counterpart for a case
      // that should have been accepted.
      EXPECT_STREQ(c.error, "") << "accepted";
    } catch (const quorax::InputError& e) {
      EXPECT_NE(std::string(c.error), "") << e.text;
      EXPECT_NE(e.text.find(c.error), std::string::npos) << e.text;
      // LIST is the first entry and would create m.lst, so its absence shows that the names were
      // checked before the first open.
      EXPECT_FALSE(std::filesystem::exists(run.f("m.lst"))) << "nothing opened before";
    }
    run.run.units.close_all();
    EXPECT_EQ(read_file(run.f("korva_ph.dat")), "definition\n");
    EXPECT_EQ(read_file(run.f("KORVA003.ACN")), "acn\n");
  }
}

TEST(NameFile, ListingTailShowsBtnOpeningBeforeLinkMessage) {
  NameFileRun c;
  // The missing link file is noticed only after the entries have been worked through, so the echo
  // of the BTN entry comes first and the message follows it directly, with no blank line between.
  EXPECT_THROW(c.read("LIST 0 " + c.f("m.lst") + "\nBTN 0 " + c.f("m.btn") + "\n"), korva::RunStop);
  const std::string listing = c.listing();
  EXPECT_NE(listing.find(" OPENING " + c.f("m.btn") +
                         "\n FILE TYPE:BTN   UNIT   1\n"
                         " Flow-Transport Link FILE HAS NOT BEEN OPENED.\n"),
            std::string::npos);
}

TEST(NameFile, MissingPackageFileIsAFatalFileError) {
  NameFileRun c;
  try {
    // Unlike a DATA file, which is created when absent, a package file is opened for reading and
    // has to be there.
    c.read(c.base() + "GCG 0 " + c.f("absent.gcg") + "\n");
    FAIL() << "no error";
  } catch (const korva::FatalIo& e) {
    EXPECT_EQ(e.number, korva::kIoFileNotFound);
    EXPECT_NE(e.text.find("absent.gcg"), std::string::npos);
  }
}

TEST(NameFile, UnitWordThatIsNoIntegerNamesUnit99AndTheLine) {
  NameFileRun c;
  EXPECT_THROW(c.read("LIST 0 " + c.f("m.lst") + "\nBTN x1 " + c.f("m.btn") + "\n"),
               korva::RunStop);
  EXPECT_NE(
      c.listing().find(" FILE UNIT  99 : ERROR CONVERTING \"x1\" TO AN INTEGER IN LINE:\n BTN x1 "),
      std::string::npos);
  // The screen shows it as well, with the file, line and entry.
  EXPECT_NE(c.screen.str().find(" FILE UNIT  99 : ERROR CONVERTING \"x1\" TO AN INTEGER"),
            std::string::npos);
  EXPECT_NE(c.screen.str().find(c.f("m.nam") + " line 2 (entry: FILE TYPE, UNIT, FILE NAME)"),
            std::string::npos)
      << c.screen.str();
}

// An input that is a directory is no file to read: refused when it is opened.
TEST(NameFile, DirectoryAsAnInputIsRefused) {
  NameFileRun c;
  // On Linux a directory can often be opened for reading, with the failure coming only at the
  // first read. The expected text ties the refusal to the open, where the path is still known.
  std::filesystem::create_directory(c.f("dir.btn"));
  try {
    c.read("LIST 0 " + c.f("m.lst") + "\nBTN 0 " + c.f("dir.btn") + "\nFTL 0 " + c.f("m.ftl") +
           "\n");
    FAIL() << "no error";
  } catch (const korva::FatalIo& e) {
    EXPECT_NE(e.text.find("cannot open a directory"), std::string::npos) << e.text;
    EXPECT_NE(e.text.find("dir.btn"), std::string::npos) << e.text;
  }
}

}  // namespace
