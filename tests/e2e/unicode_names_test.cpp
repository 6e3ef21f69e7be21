// Names beyond ASCII, and names Windows would rewrite, on every system: the
// catalogue is UTF-8 byte for byte the same whichever system wrote it, but for
// the separator, and each system reads the other's.
#include "e2e/run_log_support.h"

namespace {

struct NamedFile {
    const char* name;  // under t/, with "/" between names
    const char* digest;  // of "contents of " + name + "\n"
};

// Lookalikes of a.txt (fullwidth, with macron), é precomposed and decomposed,
// Cyrillic, an emoji beyond the Basic Multilingual Plane, CJK directory, device
// names, and a name ending in a dot and in a blank.
const NamedFile named_files[] = {
    {"a.txt", "89406efa073ceddde96932499a2cdee0"},
    {"\uff21.txt", "5c300484b999d59f1ad5bb51c9ab2e5e"},
    {"\u0101.txt", "499e7aac22191cd62468114de65a2584"},
    {"\u00e9.txt", "326e51379e3fc5498ac2792385556002"},
    {"e\u0301.txt", "63f5a15cb44bb13b0704f57dc3f41da1"},
    {"\u041f\u0440\u0438\u0432\u0435\u0442.txt", "b86206508dd38491cd96cee162f0ea87"},
    {"\U0001F600.txt", "3ca2aff0c94870618941fcf23a0290fa"},
    {"\u65e5\u672c/b", "ded44855241b33115cbce2303e31785f"},
    {"nul", "38156fb0fc011759432f049f47911b9c"},
    {"aux.c", "89e252d0cc6b500a105b4fbb65a0cc51"},
    {"con.txt", "46b917e49411a9098d9fe77fd69c0a73"},
    {"trail.", "0a7b7189752d659eb156ffb26a22fe41"},
    {"trail ", "b44d03619e6f57765c51339f0fb95880"},
};

// The catalogue of t as -c writes it, in the order it is saved, with "/"
// between names; the Windows build writes it with "\" and is otherwise the same.
const char catalogue_of_t[] =
    "t/a.txt*89406efa073ceddde96932499a2cdee0\n"
    "t/con.txt*46b917e49411a9098d9fe77fd69c0a73\n"
    "t/nul*38156fb0fc011759432f049f47911b9c\n"
    "t/trail.*0a7b7189752d659eb156ffb26a22fe41\n"
    "t/\u00e9.txt*326e51379e3fc5498ac2792385556002\n"
    "t/\U0001F600.txt*3ca2aff0c94870618941fcf23a0290fa\n"
    "t/e\u0301.txt*63f5a15cb44bb13b0704f57dc3f41da1\n"
    "t/\u0101.txt*499e7aac22191cd62468114de65a2584\n"
    "t/\uff21.txt*5c300484b999d59f1ad5bb51c9ab2e5e\n"
    "t/aux.c*89e252d0cc6b500a105b4fbb65a0cc51\n"
    "t/trail *b44d03619e6f57765c51339f0fb95880\n"
    "t/\u041f\u0440\u0438\u0432\u0435\u0442.txt*b86206508dd38491cd96cee162f0ea87\n"
    "t/\u65e5\u672c/b*ded44855241b33115cbce2303e31785f\n";

// The separator the walk puts between names on this system.
const char SEPARATOR = WINDOWS ? '\\' : '/';

std::string with_separator(std::string text, char separator)
{
    for (char& c : text)
        if (c == '/')
            c = separator;
    return text;
}

class UnicodeNames : public TempDirTest {
protected:
    // Writes every named file under directory, with the contents its digest is of.
    void tree_write(const std::string& directory)
    {
        for (const NamedFile& file : named_files)
            write_file(directory + "/" + file.name, std::string("contents of ") + file.name + "\n");
    }

    // Runs -v -k over v, a copy of t, against the catalogue in current.db:
    // every copy is named in found.log as a duplicate of its record.
    RunResult verify_copies(char record_separator)
    {
        tree_write("v");
        RunResult run = run_tarnsift({"-v", "v", "-k"});
        EXPECT_EQ(run.status, 0);
        std::string log = read_file("found.log");
        for (const NamedFile& file : named_files) {
            SCOPED_TRACE(file.name);
            std::string line = native_path(std::string("v/") + file.name) + " is a duplicate of " +
                               with_separator(std::string("t/") + file.name, record_separator) + "\n";
            EXPECT_TRUE(contains(log, line)) << log;
            EXPECT_TRUE(exists(std::string("t/") + file.name));
        }
        return run;
    }
};

// Every name is digested as the file it names: none skipped, none reached
// through a lookalike or a device, and the catalogue is the one every system writes.
TEST_F(UnicodeNames, CatalogueIsTheSameOnEverySystem)
{
    tree_write("t");
    RunResult run = run_tarnsift({"-c", "t"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file("current.db"), with_separator(catalogue_of_t, SEPARATOR));
    EXPECT_TRUE(contains(read_file("current.log"), "  Files found:   13\n  Directories:   2\n        Added:   13\n"));
}

// -v -k over copies deletes each copy of a file that is there, and only the copy.
TEST_F(UnicodeNames, VerifyDeletesTheCopiesOfACatalogueOfThisSystem)
{
    tree_write("t");
    ASSERT_EQ(run_tarnsift({"-c", "t"}).status, 0);
    RunResult run = verify_copies(SEPARATOR);
    EXPECT_EQ(run.err, "");
    for (const NamedFile& file : named_files)
        EXPECT_FALSE(exists(std::string("v/") + file.name)) << file.name;
}

// The catalogue the other system writes: each record read as written. On
// Windows the records of Linux ("/") reach their files, so the copies go; on
// Linux a backslash is part of a name, so the records of Windows name no file
// here and every copy is kept.
TEST_F(UnicodeNames, CatalogueOfTheOtherSystemIsRead)
{
    const char other = WINDOWS ? '/' : '\\';
    tree_write("t");
    write_file("current.db", with_separator(catalogue_of_t, other));
    RunResult run = verify_copies(other);
    for (const NamedFile& file : named_files) {
        SCOPED_TRACE(file.name);
        std::string copy = std::string("v/") + file.name;
        EXPECT_EQ(exists(copy), !WINDOWS);
        if (!WINDOWS) {
            EXPECT_TRUE(contains(run.err, native_path(copy) + " is a copy of " +
                                              with_separator(std::string("t/") + file.name, other) +
                                              ", which was not found, kept\n"))
                << run.err;
        }
    }
    if (WINDOWS) {
        EXPECT_EQ(run.err, "");
    }
    // -i lists the other system's records as they are written.
    write_file("mine.db", std::string("t/a.txt*") + named_files[0].digest + "\n");
    write_file("other.db", with_separator(catalogue_of_t, other));
    ASSERT_EQ(run_tarnsift({"-d", "mine", "-i", "other"}).status, 0);
    std::string log = read_file("found.log");
    for (const NamedFile& file : named_files) {
        SCOPED_TRACE(file.name);
        std::string record = with_separator(std::string("t/") + file.name, other) + "\n";
        EXPECT_EQ(contains(log, "\n" + record), file.name != std::string("a.txt")) << log;
    }
}

#ifdef _WIN32
// A catalogue written by a program of the ANSI code page: a record that is not
// UTF-8 is read in that code page, so it still names its file.
TEST_F(UnicodeNames, RecordInTheAnsiCodePageReachesItsFile)
{
    const wchar_t name[] = L"caf\u00e9.txt";
    char ansi[32] = {};
    BOOL lossy = FALSE;
    int length = WideCharToMultiByte(CP_ACP, 0, name, -1, ansi, sizeof ansi, nullptr, &lossy);
    if (length <= 0 || lossy || GetACP() == CP_UTF8)
        GTEST_SKIP() << "the ANSI code page (" << GetACP() << ") has no single-byte \u00e9 to write the record in";
    write_file("t/caf\u00e9.txt", "coffee\n");
    write_file("v/copy.txt", "coffee\n");
    write_file("current.db", std::string("t/") + ansi + "*" + "d61c2850fb967d671fa47b2c3b7ab57b" + "\n");
    RunResult run = run_tarnsift({"-v", "v", "-k"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(exists("v/copy.txt"));
    EXPECT_TRUE(exists("t/caf\u00e9.txt"));
}

// A name no UTF-8 can carry (a surrogate without its partner) is left out
// and said, never reached through another name.
TEST_F(UnicodeNames, NameThatIsNotUnicodeIsReportedAndSkipped)
{
    write_file("t/a.txt", "a\n");
    std::wstring odd = long_path("t") + L"\\x\xd800.txt";
    HANDLE file = CreateFileW(odd.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        GTEST_SKIP() << "the file system here cannot hold a name with a lone surrogate (error " << GetLastError() << ")";
    DWORD written = 0;
    WriteFile(file, "b\n", 2, &written, nullptr);
    CloseHandle(file);
    RunResult run = run_tarnsift({"-c", "t"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "the name t\\x\\ud800.txt is not valid Unicode, skipped\n");
    EXPECT_EQ(read_file("current.db"), "t\\a.txt*60b725f10c9c85c70d97880dfe8191b3\n");
}
#endif

}  // namespace
