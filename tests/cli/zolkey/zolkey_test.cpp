// zolkey as a user runs it: each mode's round trip, then zol (or the self-free stub) frees the same
// locks; the refusals; and every changing mode killed, or its disk full, at each step in turn
// (ZOL_FAULT), after which the archive is the old one or the new one, opening with exactly one of
// the two passwords and freeing every lock intact.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"
#include "tests/support/test_hooks.h"

namespace {

using zoltest::Record;
using zoltest::RunResult;
using zoltest::Scratch;
using zoltest::utf8;

// The cheapest cost the format takes, so that every run's key costs milliseconds.
const std::vector<std::string> cheap = {"-t", "1", "-m", "8M"};

// Runs in the scratch folder, so the archive names in args are plain names relative to it. env
// carries ZOL_FAULT for the sweeps, and input holds the keys for the password prompts.
RunResult zolkey(const Scratch& s, std::vector<std::string> args,
                 const std::map<std::string, std::string>& env = {}, const std::string& input = "") {
    return zoltest::run_program(ZOLKEY_PROGRAM, s.path(), {std::move(args), env, input});
}

RunResult run_zol(const Scratch& s, std::vector<std::string> args) {
    return zoltest::run_program(ZOL_PROGRAM, s.path(), {std::move(args)});
}

// The fixture: a lock of more than one chunk, an empty one, a WINZOL header, dates of their own.
std::vector<Record> fixture() {
    // The i / 251 term keeps the data from repeating every 256 bytes: byte 0 is 0, while byte 256
    // is (1792 + 1) & 0xFF = 1. A block copied twice or put back in the wrong place therefore
    // shows up when the contents are compared.
    std::string big(70000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    Record a{"a.txt", "hello, world", zoltest::lock_date(1999, 12, 31, 23, 59, 58)};
    Record b{"big.dat", big, zoltest::lock_date(2003, 4, 5, 6, 7, 8)};
    Record c{"empty.txt", "", zoltest::lock_date(2010, 1, 2, 3, 4, 6)};
    Record d{"win.txt", "from winzol", zoltest::lock_date(2020, 6, 7, 8, 9, 10), zol::winzol_header_length};
    // The records stand in name order, and fixture_listing depends on it. A new record has to go
    // in by name, and the count of 4 in the converted text has to follow.
    return {a, b, c, d};
}

void classic_archive(const Scratch& s, const std::string& name = "lock.zol",
                     const std::string& password = "kej") {
    // Written by the test support code and not by zolkey, so a conversion starts from an archive
    // that the program under test had no part in making.
    zoltest::write_archive(s.host(name), password, fixture());
}

// The fixture as a strong archive, made by zolkey's own conversion.
void strong_archive(const Scratch& s, const std::string& name = "lock.zol",
                    const std::string& password = "kej") {
    // Converts in place with one pass and 8 MiB, so the result has cost 1 and 8192. Rows that
    // start from a strong archive and give no -t or -m expect these numbers back.
    classic_archive(s, name, password);
    std::vector<std::string> args = {"-p", password, "-k"};
    args.insert(args.end(), cheap.begin(), cheap.end());
    args.push_back(name);
    // A failed ASSERT in a helper leaves just the helper. The calling test is marked as failed but
    // carries on with whatever archive is there.
    const RunResult r = zolkey(s, args);
    ASSERT_EQ(r.status, 0) << r.out;
}

// Lock name -> data, as zol -f frees them into a fresh folder; empty when the free fails.
using Contents = std::map<std::string, std::string>;
// The locks go into a second scratch folder, so its entries are exactly what was freed. Since zol
// runs there and not in s, the archive is named through s.dos.
Contents freed(const Scratch& s, const std::string& archive, const std::string& password) {
    Scratch out;
    const RunResult r =
        zoltest::run_program(ZOL_PROGRAM, out.path(), {{"-p", password, "-f", s.dos(archive)}});
    // A failed run gives an empty map even if some locks were already written. The fixture has
    // four locks, so a failure can never pass for its contents.
    if (r.status != 0) return {};
    Contents contents;
    for (const std::string& name : out.entries()) contents[name] = out.read(name);
    return contents;
}

// Built in the same map form as freed gives, so the two compare by name whatever order the locks
// were freed in.
Contents fixture_contents() {
    Contents contents;
    for (const Record& r : fixture()) contents[r.name] = r.data;
    return contents;
}

// zol -t's lines for the fixture, in name order as it sorts them: names, dates and sizes.
std::string fixture_listing() {
    // The lines are joined without sorting, which matches zol's sorted table because fixture() is
    // already in name order.
    std::string lines;
    for (const Record& r : fixture()) lines += zoltest::table_line(r);
    return lines;
}

// The listing is searched for as one block, so the fixture's lines must follow each other
// unbroken. A wrong date or size, or a foreign line between them, makes the search fail.
bool lists_fixture(const Scratch& s, const std::string& archive, const std::string& password) {
    const RunResult r = run_zol(s, {"-p", password, "-t", archive});
    return r.status == 0 && r.out.find(fixture_listing()) != std::string::npos;
}

// Goes by the exit status alone, so it also gives false when the archive does not exist. The fault
// sweep relies on that for an output that was never made.
bool opens(const Scratch& s, const std::string& archive, const std::string& password) {
    return run_zol(s, {"-p", password, "-t", archive}).status == 0;
}

// The length is tested first, since 272 bytes are the whole superblock. Once this holds, the reads
// at offsets 28, 32 and 52 lie inside the string.
bool is_strong(const std::string& bytes) {
    return bytes.size() >= 272 && bytes.compare(0, 10, "\x89ZOLSTRONG") == 0;
}
// Copies the bytes because the offset need not be aligned for a 32-bit read. The value comes out
// in the machine's own byte order, and the caller must make sure that at + 4 bytes are there.
std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
// Takes bytes 52 to 67. substr throws when the string is shorter than 52 bytes, so this is for
// strong archives and not for classic ones.
std::string archive_id(const std::string& bytes) { return bytes.substr(52, 16); }

const std::string wrong_password = utf8(u8"--- パスワードが違います ---\n");

// Looks for two passages and not the whole text, so the rest of the usage can be reworded without
// touching this test.
TEST(ZolkeyUsage, NoArgumentsShowTheUsageAndSucceed) {
    Scratch s;
    const RunResult r = zolkey(s, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(utf8(u8"zolkey -[p password|P [-s]] -[c|w|k] [-n new_password]")),
              std::string::npos);
    EXPECT_NE(
        r.out.find(utf8(u8"変更前の\n      ロックアーカイバのコピーは元のパスワードで開くことができます。")),
        std::string::npos);
}

// Each mode: what the archive is afterwards, checked through zol.
struct RoundTrip {
    const char* label;
    // Chooses the starting archive, strong_archive or classic_archive, both under the password
    // kej.
    bool strong_source;
    std::vector<std::string> args;  // after the archive's password, before the archive
    std::string output;             // the file the new archive is in ("" : lock.zol)
    std::string new_password;       // what opens it afterwards
    // Compared with the whole output, so a successful run may print nothing besides this line.
    const char8_t* told;            // the run's closing line
    // Looked at just for strong sources, because a classic archive has no id to compare with. The
    // classic rows hold false here without it being tested.
    bool new_file_key;              // archive id changed
    // The cost expected in the new superblock, with the memory in KiB: -m 9M has to be stored as 9
    // * 1024 = 9216.
    std::uint32_t passes, memory_kib;
};

class ZolkeyRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Checks the result from two sides: the superblock fields are read straight from the file, and the
// locks are listed and freed by zol, so zolkey's own word is not enough.
TEST_P(ZolkeyRoundTrip, ZolFreesTheSameLocksUnderTheNewKey) {
    const RoundTrip& row = GetParam();
    Scratch s;
    if (row.strong_source)
        strong_archive(s);
    else
        classic_archive(s);
    const std::string before = s.read("lock.zol");
    // The order is password, mode and its options, archive, then the output name if the row has
    // one. An empty output means that the archive is changed in place.
    std::vector<std::string> args = {"-p", "kej"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back("lock.zol");
    if (!row.output.empty()) args.push_back(row.output);
    const RunResult r = zolkey(s, args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, utf8(row.told));

    const std::string archive = row.output.empty() ? "lock.zol" : row.output;
    const std::string after = s.read(archive);
    ASSERT_TRUE(is_strong(after));
    // The cost is read from the file because a run that ignored -t or -m would still leave an
    // archive that opens and frees correctly.
    EXPECT_EQ(u32_at(after, 28), row.passes);
    EXPECT_EQ(u32_at(after, 32), row.memory_kib);
    if (row.strong_source) {
        EXPECT_EQ(archive_id(after) != archive_id(before), row.new_file_key);
    }
    EXPECT_TRUE(lists_fixture(s, archive, row.new_password));
    EXPECT_EQ(freed(s, archive, row.new_password), fixture_contents());
    // Rows that keep kej skip this, since there the old password is also the new one and has to
    // open the archive.
    if (row.new_password != "kej") {
        EXPECT_FALSE(opens(s, archive, "kej"));
    }
    // A new name leaves the source as it was.
    if (!row.output.empty()) {
        // Compared inside EXPECT_TRUE, so a mismatch does not print two archives of some 70,000
        // bytes each.
        EXPECT_TRUE(s.read("lock.zol") == before);
    }
    // The folder must hold these names and no others, which catches a working file left behind.
    // The lists are compared position by position; the output names in use, new.zol and out.zol,
    // come after lock.zol.
    std::vector<std::string> expected = {"lock.zol"};
    if (!row.output.empty()) expected.push_back(row.output);
    EXPECT_EQ(s.entries(), expected);
}

// The 4 is the number of records in fixture(). A strong source converted again with -k gives the
// same text as a classic one.
const char8_t* const converted = u8"* 合計 4 個のロックを強力な形式に変換しました *\n";
const char8_t* const changed = u8"* パスワードを変更しました *\n";

// Where a strong source is given no -t or -m, the value not named is carried over: -k -m 12M keeps
// 1 pass and stores 12 * 1024 = 12288, and -c -t 3 keeps 8192. With a strong source, -k gives the
// archive a new id while -c and -w keep it. The labels become test names, so they must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, ZolkeyRoundTrip,
    ::testing::Values(
        RoundTrip{
            "classic_to_strong", false, {"-k", "-t", "1", "-m", "8M"}, "", "kej", converted, false, 1, 8192},
        RoundTrip{"classic_to_strong_new_password",
                  false,
                  {"-k", "-n", "jek", "-t", "2", "-m", "9M"},
                  "",
                  "jek",
                  converted,
                  false,
                  2,
                  9216},
        RoundTrip{"strong_under_a_new_file_key", true, {"-k"}, "", "kej", converted, true, 1, 8192},
        RoundTrip{
            "strong_to_a_new_name", true, {"-k", "-m", "12M"}, "new.zol", "kej", converted, true, 1, 12288},
        RoundTrip{"classic_to_a_new_name",
                  false,
                  {"-k", "-m", "8192K", "-t", "1"},
                  "out.zol",
                  "kej",
                  converted,
                  false,
                  1,
                  8192},
        RoundTrip{"password", true, {"-c", "-n", "jek"}, "", "jek", changed, false, 1, 8192},
        RoundTrip{
            "password_and_cost", true, {"-c", "-n", "jek", "-t", "3"}, "", "jek", changed, false, 3, 8192},
        RoundTrip{"cost",
                  true,
                  {"-w", "-t", "2", "-m", "10M"},
                  "",
                  "kej",
                  u8"* パスワードの計算量を変更しました ( 回数 2、メモリ 10 M バイト ) *\n",
                  false,
                  2,
                  10240}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ZolkeyRoundTrip, NoPaddingStoresEachLockAtItsLength) {
    Scratch s;
    // One lock of 1,000 bytes makes the file size a plain sum. 1,000 is not a padded length, so
    // the sizes with and without -z differ: 1,456 bytes against 1,480.
    zoltest::write_archive(s.host("lock.zol"), "kej", {Record{"a.txt", std::string(1000, 'x')}});
    std::vector<std::string> args = {"-p", "kej", "-k", "-z"};
    args.insert(args.end(), cheap.begin(), cheap.end());
    args.push_back("lock.zol");
    ASSERT_EQ(zolkey(s, args).status, 0);
    // Superblock, header block, 1,000 bytes and one tag; with padding the data would take 1,024.
    EXPECT_EQ(s.read("lock.zol").size(), 272u + 168u + 1000u + 16u);
    EXPECT_EQ(freed(s, "lock.zol", "kej"), (Contents{{"a.txt", std::string(1000, 'x')}}));
}

TEST(ZolkeyRoundTrip, OutputOverAnExistingFileNeedsO) {
    Scratch s;
    classic_archive(s);
    s.write("new.zol", "someone's file");
    // The first run asks for the output without -o and must leave the other file's bytes alone.
    // The same arguments with -o added must then succeed.
    std::vector<std::string> args = {"-p", "kej", "-k", "lock.zol", "new.zol"};
    const RunResult refused = zolkey(s, args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(
        refused.out.find(utf8(u8"* 上書きをするときには ( -o または -O ) オプションを指定して下さい *")),
        std::string::npos);
    EXPECT_EQ(s.read("new.zol"), "someone's file");
    // Both inserts go in at index 3, right after -k, so the cost ends up before -o: -p kej -k -t 1
    // -m 8M -o lock.zol new.zol. begin() is taken anew each time because an insert can invalidate
    // earlier iterators.
    args.insert(args.begin() + 3, "-o");
    args.insert(args.begin() + 3, cheap.begin(), cheap.end());
    const RunResult r = zolkey(s, args);
    ASSERT_EQ(r.status, 0) << r.out;
    // Freeing from new.zol shows that the old content was really replaced; the exit status alone
    // would not.
    EXPECT_EQ(freed(s, "new.zol", "kej"), fixture_contents());
}

// The password prompts: the old one once, the new one twice until both match.
TEST(ZolkeyPrompt, NewPasswordIsAskedWithVerify) {
    Scratch s;
    strong_archive(s);
    // The five answers are the old password, jek with the differing jx, then jek twice. The
    // mismatch repeats both questions about the new password but not the one about the old. Each
    // answer ends with CR, as the Enter key does.
    const RunResult r = zolkey(s, {"-P", "-c", "lock.zol"}, {}, "kej\rjek\rjx\rjek\rjek\r");
    ASSERT_EQ(r.status, 0) << r.out;
    // The whole dialogue is compared, so the number of asterisks counts as well: two for jx and
    // three for the others. No password may appear in clear.
    EXPECT_EQ(r.out, utf8(u8"Password:***\nNew Password:***\nVerify      :**\n"
                          u8"--- パスワードの照合が一致しません：再度入力して下さい ---\n"
                          u8"New Password:***\nVerify      :***\n* パスワードを変更しました *\n"));
    EXPECT_TRUE(lists_fixture(s, "lock.zol", "jek"));
    EXPECT_FALSE(opens(s, "lock.zol", "kej"));
}

TEST(ZolkeyPrompt, InputEndingBeforeTheNewPasswordChangesNothing) {
    Scratch s;
    strong_archive(s);
    const std::string before = s.read("lock.zol");
    // With -p given and no -n, the questions start at the new password. The one line of input
    // answers the first of them, and the input ends where the repeat is due.
    const RunResult r = zolkey(s, {"-p", "kej", "-c", "lock.zol"}, {}, "jek\r");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(utf8(u8"--- パスワードの入力が途中で終了しました ---")), std::string::npos);
    EXPECT_TRUE(s.read("lock.zol") == before);
}

// Runs that end with an error before anything is written: the archive stays byte for byte.
struct Refusal {
    const char* label;
    bool strong_source;
    // The full argument list, password and archive name included, unlike in RoundTrip, so a row
    // can leave out or misplace any part of it.
    std::vector<std::string> args;
    const char8_t* message;
};

class ZolkeyRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ZolkeyRefusal, EndsWithTheTextAndChangesNothing) {
    const Refusal& row = GetParam();
    Scratch s;
    if (row.strong_source)
        strong_archive(s);
    else
        classic_archive(s);
    const std::string before = s.read("lock.zol");
    const RunResult r = zolkey(s, row.args);
    EXPECT_EQ(r.status, 1);
    // The text must be the entire output, so a refusal may not print progress or a second message
    // as well.
    EXPECT_EQ(r.out, utf8(row.message));
    EXPECT_TRUE(s.read("lock.zol") == before);
    // No working file may remain, and an output name that was refused, such as new.zol in
    // output_outside_conversion, must not have been created.
    EXPECT_EQ(s.entries(), std::vector<std::string>{"lock.zol"});
}

// Each row has one thing wrong, so the text can come from that alone. The bounds are tried close
// by: 17 passes against a limit of 16, and 7M and 5G against 8M to 4G. A size without a unit or
// without a number gets the same text as one out of range, quoting what was typed. value_missing
// puts -t last so that no argument follows it.
INSTANTIATE_TEST_SUITE_P(
    Texts, ZolkeyRefusal,
    ::testing::Values(Refusal{"wrong_password_change",
                              true,
                              {"-p", "bad", "-c", "-n", "jek", "lock.zol"},
                              u8"--- パスワードが違います ---\n"},
                      Refusal{"wrong_password_cost",
                              true,
                              {"-p", "bad", "-w", "-t", "2", "lock.zol"},
                              u8"--- パスワードが違います ---\n"},
                      Refusal{"wrong_password_convert_strong",
                              true,
                              {"-p", "bad", "-k", "lock.zol"},
                              u8"--- パスワードが違います ---\n"},
                      Refusal{"wrong_password_convert_classic",
                              false,
                              {"-p", "bad", "-k", "lock.zol"},
                              u8"--- パスワードが違います ---\n"},
                      Refusal{"cost_needs_t_or_m",
                              true,
                              {"-p", "kej", "-w", "lock.zol"},
                              u8"--- 計算量 ( -t または -m ) が指定されていません ---\n"},
                      Refusal{"passes_out_of_bounds",
                              true,
                              {"-p", "kej", "-w", "-t", "17", "lock.zol"},
                              u8"--- 回数 ( 17 ) は 1 から 16 までの数で指定して下さい ---\n"},
                      Refusal{"memory_below_bounds",
                              true,
                              {"-p", "kej", "-w", "-m", "7M", "lock.zol"},
                              u8"--- メモリ ( 7M ) は 8M から 4G までの大きさで指定して下さい ---\n"},
                      Refusal{"memory_above_bounds",
                              true,
                              {"-p", "kej", "-w", "-m", "5G", "lock.zol"},
                              u8"--- メモリ ( 5G ) は 8M から 4G までの大きさで指定して下さい ---\n"},
                      Refusal{"memory_without_unit",
                              true,
                              {"-p", "kej", "-w", "-m", "64", "lock.zol"},
                              u8"--- メモリ ( 64 ) は 8M から 4G までの大きさで指定して下さい ---\n"},
                      Refusal{"memory_without_number",
                              true,
                              {"-p", "kej", "-k", "-m", "M", "lock.zol"},
                              u8"--- メモリ ( M ) は 8M から 4G までの大きさで指定して下さい ---\n"},
                      Refusal{"value_missing",
                              true,
                              {"-p", "kej", "lock.zol", "-w", "-t"},
                              u8"--- オプション ( -t ) の後に値が指定されていません ---\n"},
                      Refusal{"new_password_in_cost_mode",
                              true,
                              {"-p", "kej", "-w", "-t", "2", "-n", "jek", "lock.zol"},
                              u8"--- オプション ( -n ) は動作モード ( -w ) では不要です ---\n"},
                      Refusal{"no_padding_outside_conversion",
                              true,
                              {"-p", "kej", "-c", "-z", "-n", "jek", "lock.zol"},
                              u8"--- オプション ( -z ) は動作モード ( -c ) では不要です ---\n"},
                      Refusal{"output_outside_conversion",
                              true,
                              {"-p", "kej", "-c", "-n", "jek", "lock.zol", "new.zol"},
                              u8"--- パラメータ ( new.zol ) は動作モード ( -c ) では不要です ---\n"},
                      Refusal{"no_mode",
                              true,
                              {"-p", "kej", "lock.zol"},
                              u8"--- 動作モードが指定されていません ( -c,-w or -k ) ---\n"},
                      Refusal{"no_password",
                              true,
                              {"-c", "lock.zol"},
                              u8"--- パスワードが指定されていません ( -p or -P ) ---\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// A classic archive has no superblock to rewrite: both modes say so and point to -k.
TEST(ZolkeyRefusal, ClassicArchiveIsRefusedForPasswordAndCost) {
    // The two modes share one sentence that differs in a single word, so the loop pairs each mode
    // with the word expected in it.
    for (const auto& [mode, what] : std::vector<std::pair<std::string, std::string>>{
             {"-c", utf8(u8"パスワード")}, {"-w", utf8(u8"計算量")}}) {
        SCOPED_TRACE(mode);
        Scratch s;
        classic_archive(s);
        const std::string before = s.read("lock.zol");
        std::vector<std::string> args = {"-p", "kej", mode, "-t", "2", "lock.zol"};
        // -c also needs a new password. Index 3 is just behind the mode, giving -p kej -c -n jek
        // -t 2 lock.zol; without -n the run would ask for one at the prompt.
        if (mode == "-c") args.insert(args.begin() + 3, {"-n", "jek"});
        const RunResult r = zolkey(s, args);
        EXPECT_EQ(r.status, 1);
        // The archive is given as lock.zol but the message names it in the form s.dos returns, so
        // the expected text is put together at run time.
        EXPECT_EQ(r.out, utf8(u8"--- ロックファイル ( ") + s.dos("lock.zol") +
                             utf8(u8" ) は従来の形式のため") + what + utf8(u8"を変更できません ---\n") +
                             utf8(u8"* 強力な形式に変換するときには ( -k ) オプションを指定して下さい *\n"));
        EXPECT_TRUE(s.read("lock.zol") == before);
    }
}

// A lock whose data fail their check while it is copied ends the conversion: nothing takes the
// archive's place. The byte flipped lies in the lock's only chunk: among its data, or, for an
// empty lock, in the chunk of padding no data byte is read from.
TEST(ZolkeyRefusal, DamagedLockEndsTheConversion) {
    for (const Record& lock : {Record{"a.txt", std::string(1000, 'x')}, Record{"empty.txt", ""}}) {
        SCOPED_TRACE(lock.name);
        Scratch s;
        zoltest::write_archive(s.host("lock.zol"), "kej", {lock});
        // -z is left out on purpose of the empty lock: its padding is the chunk that gets damaged
        // below.
        std::vector<std::string> args = {"-p", "kej", "-k"};
        args.insert(args.end(), cheap.begin(), cheap.end());
        args.push_back("lock.zol");
        ASSERT_EQ(zolkey(s, args).status, 0);
        std::string damaged = s.read("lock.zol");
        // Index 272 + 168 + 5 = 445 is the sixth byte of the chunk, and the XOR flips a single bit
        // of it. The superblock and the header block stay intact, so the password is accepted and
        // the lock's name can still be read for the message.
        damaged[272 + 168 + 5] ^= 0x20;  // superblock, header block, then the chunk
        s.write("lock.zol", damaged);
        // No cost is given because the source is strong already. Reaching the data at all takes a
        // conversion, since that is what reads and copies it.
        const RunResult r = zolkey(s, {"-p", "kej", "-k", "lock.zol"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, utf8(u8"--- ロック ( ") + lock.name +
                             utf8(u8" ) のデータは壊れているか改変されています：変換しません ---\n"));
        EXPECT_TRUE(s.read("lock.zol") == damaged);
        EXPECT_EQ(s.entries(), std::vector<std::string>{"lock.zol"});
    }
}

// A self-free archive: changed through a working copy, the current stub in front, and the stub
// frees it under the new key.
TEST(ZolkeySelfFree, ChangedArchiveRunsWithTheCurrentStub) {
    // Both ways of changing the archive are tried, each with a new password, so the stub run at
    // the end can succeed just with the new key.
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"-c", "-n", "jek"}, std::vector<std::string>{"-k", "-n", "jek"}}) {
        SCOPED_TRACE(mode[0]);
        Scratch s;
        strong_archive(s);
        ASSERT_EQ(run_zol(s, {"-p", "kej", "-x", "lock.zol", "sample"}).status, 0);
        // An older stub in front, as a self-free archive made by another version would have.
        const std::string made = s.read("sample.exe");
        const std::string stub = zoltest::file_bytes(SFZOL_PROGRAM);
        // Makes sure that the fresh file starts with exactly this stub. Without it, the later
        // comparison with the same bytes would prove nothing.
        ASSERT_EQ(made.compare(0, stub.size(), stub), 0);
        std::string older = made;
        // The file now differs from the current stub in one bit but still runs, so a change that
        // kept the stub it found would fail the comparison below.
        older[10] ^= 0x01;  // a padding byte of its ELF identification
        s.write("sample.exe", older);
        std::vector<std::string> args = {"-p", "kej"};
        args.insert(args.end(), mode.begin(), mode.end());
        args.push_back("sample.exe");
        const RunResult r = zolkey(s, args);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string after = s.read("sample.exe");
        EXPECT_EQ(after.compare(0, stub.size(), stub), 0);
        // The strong archive must begin right where the stub ends, with no gap and nothing left
        // from a stub of another length.
        EXPECT_TRUE(is_strong(after.substr(stub.size())));
        Scratch out;
        // Runs the changed file itself, with no archive named, so the stub has to find the locks
        // in its own file.
        const RunResult freed_now =
            zoltest::run_program(s.host("sample.exe"), out.path(), {{"-p", "jek", "-f"}});
        EXPECT_EQ(freed_now.status, 0) << freed_now.out;
        Contents contents;
        for (const std::string& name : out.entries()) contents[name] = out.read(name);
        EXPECT_EQ(contents, fixture_contents());
    }
}

// The fault sweeps. Each run is killed, or finds the disk full, at its n-th write, sync, truncate
// or rename, n = 1, 2, ... until a run gets through.
struct Sweep {
    const char* label;
    bool strong_source;
    std::vector<std::string> args;  // after "-p kej", before the archive
    std::string output;
    std::string new_password;
    std::uint32_t passes, memory_kib;  // the new archive's cost
};

class ZolkeyFaults : public ::testing::TestWithParam<std::tuple<Sweep, const char*>> {};

// Ends a sweep whose runs never get through. The loop then leaves n at 301, which the check after
// it reports.
constexpr int max_fault_points = 300;

TEST_P(ZolkeyFaults, ArchiveIsTheOldOrTheNewAtEveryStep) {
    // If ZOL_FAULT had no effect, the run would get through at n = 1 and the check on n after the
    // loop would fail, so such a build skips the sweep.
    SKIP_WITHOUT_TEST_HOOKS();
    const auto& [row, fault] = GetParam();
    const std::string archive = row.output.empty() ? "lock.zol" : row.output;
    auto set_up = [&](const Scratch& s) {
        if (row.strong_source)
            strong_archive(s);
        else
            classic_archive(s);
    };
    // An empty setting gives a run without a fault, used for the repeat. set_up passes no
    // ZOL_FAULT, so the steps are counted in this run alone.
    auto run = [&](const Scratch& s, const std::string& setting) {
        std::vector<std::string> args = {"-p", "kej"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        args.push_back("lock.zol");
        if (!row.output.empty()) args.push_back(row.output);
        std::map<std::string, std::string> env;
        if (!setting.empty()) env["ZOL_FAULT"] = setting;
        return zolkey(s, args, env);
    };
    std::vector<std::string> final_entries = {"lock.zol"};
    if (!row.output.empty()) final_entries.push_back(row.output);

    // Declared outside the loop because its final value is tested: after the break, n is the first
    // step number that the run did not reach.
    int n = 1;
    for (; n <= max_fault_points; ++n) {
        const std::string setting = std::string(fault) + ":" + std::to_string(n);
        SCOPED_TRACE(setting);
        Scratch s;
        set_up(s);
        const std::string old_bytes = s.read("lock.zol");
        const RunResult r = run(s, setting);
        // A kill shows as r.killed, and a full disk as a failing status. In a kill sweep, a run
        // that fails without being killed falls into the branch below, where status 0 is demanded.
        const bool ended_early = std::string(fault) == "kill" ? r.killed : r.status != 0;
        if (!ended_early) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(lists_fixture(s, archive, row.new_password));
            break;
        }
        // A run that met the full disk ended by itself and must have said why. A killed one had no
        // chance to.
        if (!r.killed) {
            EXPECT_NE(r.out.find("--- "), std::string::npos) << r.out;
        }
        // What the next opener finds once it has put back a change cut short.
        const bool old_opens = opens(s, archive, "kej");
        const bool new_opens = opens(s, archive, row.new_password);
        // Read after the two calls of opens, and the order matters: opening puts back a change cut
        // short, so bytes read earlier could be those of a half-done change.
        const std::string now = s.exists(archive) ? s.read(archive) : std::string();
        // In place, old means the same bytes as before the run. With an output name, it means that
        // the output does not exist, as there was none before.
        const bool is_old = row.output.empty() ? now == old_bytes : !s.exists(archive);
        if (is_old) {
            EXPECT_TRUE(s.read("lock.zol") == old_bytes);
            EXPECT_TRUE(lists_fixture(s, "lock.zol", "kej"));
        } else {
            ASSERT_TRUE(is_strong(now));
            EXPECT_EQ(u32_at(now, 28), row.passes);
            EXPECT_EQ(u32_at(now, 32), row.memory_kib);
            // Where the password stays kej, both names stand for the same one and old_opens is
            // rightly true.
            if (row.new_password != "kej") {
                EXPECT_FALSE(old_opens) << "both passwords open it";
            }
            EXPECT_TRUE(new_opens);
            EXPECT_TRUE(lists_fixture(s, archive, row.new_password));
            EXPECT_EQ(freed(s, archive, row.new_password), fixture_contents());
        }
        if (row.output.empty() && row.new_password != "kej" && is_old) {
            EXPECT_FALSE(new_opens);
        }
        // A new name never touches the source.
        if (!row.output.empty()) {
            EXPECT_TRUE(s.read("lock.zol") == old_bytes);
        }
        // Nothing stays behind that stands in the way: the run again does the change.
        if (is_old) {
            // Repeated from the old state alone: after a finished change to jek, the -p kej in the
            // arguments would be refused. An output name is still free here, so no -o is needed.
            const RunResult again = run(s, "");
            EXPECT_EQ(again.status, 0) << again.out;
            EXPECT_TRUE(lists_fixture(s, archive, row.new_password));
        }
        // Comes after the repeat so that both outcomes end with the same names. Any working file
        // left by the cut-short run fails here.
        EXPECT_EQ(s.entries(), final_entries);
    }
    // At least two runs must have been stopped before one got through; otherwise the sweep tested
    // next to nothing.
    EXPECT_GT(n, 2) << "the run reached no fault point";
    EXPECT_LE(n, max_fault_points);
}

// Five changes times two kinds of fault give ten sweeps, named like password_kill and cost_full.
INSTANTIATE_TEST_SUITE_P(
    Steps, ZolkeyFaults,
    ::testing::Combine(
        ::testing::Values(Sweep{"password", true, {"-c", "-n", "jek"}, "", "jek", 1, 8192},
                          Sweep{"cost", true, {"-w", "-t", "2", "-m", "9M"}, "", "kej", 2, 9216},
                          Sweep{"convert_classic", false, {"-k", "-t", "1", "-m", "8M"}, "", "kej", 1, 8192},
                          Sweep{"convert_strong", true, {"-k", "-n", "jek"}, "", "jek", 1, 8192},
                          Sweep{"convert_to_a_new_name", true, {"-k"}, "new.zol", "kej", 1, 8192}),
        ::testing::Values("kill", "full")),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param);
    });

}  // namespace

// The same sweep over a self-free archive, whose change is a copy with the current stub in front:
// the stub itself must open exactly the old archive or the new one.
class ZolkeySelfFreeFaults : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(ZolkeySelfFreeFaults, StubOpensTheOldOrTheNewAtEveryStep) {
    SKIP_WITHOUT_TEST_HOOKS();
    const auto& [mode, fault] = GetParam();
    auto set_up = [](const Scratch& s) {
        strong_archive(s);
        ASSERT_EQ(run_zol(s, {"-p", "kej", "-x", "lock.zol", "sample"}).status, 0);
        // Leaves sample.exe as the one file in the folder, so the check of the entries below can
        // name it alone.
        std::filesystem::remove(s.host("lock.zol"));
    };
    // Runs sample.exe in a fresh folder and gives what it freed, or an empty map when the stub
    // refuses the password.
    auto stub_frees = [](const Scratch& s, const std::string& password) {
        Scratch out;
        const RunResult r = zoltest::run_program(s.host("sample.exe"), out.path(), {{"-p", password, "-f"}});
        Contents contents;
        if (r.status != 0) return contents;
        for (const std::string& name : out.entries()) contents[name] = out.read(name);
        return contents;
    };
    // Both modes change the password, so the one that the stub accepts tells which archive is in
    // the file.
    const std::vector<std::string> args = {"-p", "kej", mode, "-n", "jek", "sample.exe"};
    int n = 1;
    for (; n <= max_fault_points; ++n) {
        const std::string setting = std::string(fault) + ":" + std::to_string(n);
        SCOPED_TRACE(setting);
        Scratch s;
        set_up(s);
        const std::string old_bytes = s.read("sample.exe");
        const RunResult r = zolkey(s, args, {{"ZOL_FAULT", setting}});
        const bool ended_early = std::string(fault) == "kill" ? r.killed : r.status != 0;
        // Between the fault and the checks, just the stub is run on the file, not zol or zolkey as
        // in the sweep above. It has to work with what the cut-short run left.
        const Contents by_old = stub_frees(s, "kej");
        const Contents by_new = stub_frees(s, "jek");
        if (!ended_early) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(by_new, fixture_contents());
            EXPECT_TRUE(by_old.empty());
            break;
        }
        // The bytes decide which state is expected, then both passwords are checked against it:
        // one must free all the locks and the other none.
        if (s.read("sample.exe") == old_bytes) {
            EXPECT_EQ(by_old, fixture_contents());
            EXPECT_TRUE(by_new.empty());
        } else {
            EXPECT_EQ(by_new, fixture_contents());
            EXPECT_TRUE(by_old.empty()) << "both passwords open it";
        }
        // Here no repeat run comes first, so even right after a kill there may be no working copy
        // beside the archive.
        EXPECT_EQ(s.entries(), std::vector<std::string>{"sample.exe"});
    }
    EXPECT_GT(n, 2) << "the run reached no fault point";
    EXPECT_LE(n, max_fault_points);
}

INSTANTIATE_TEST_SUITE_P(Steps, ZolkeySelfFreeFaults,
                         ::testing::Combine(::testing::Values("-c", "-k"), ::testing::Values("kill", "full")),
                         [](const auto& info) {
                             // The + 1 skips the dash of the mode, which a test name may not
                             // contain: -c with kill becomes c_kill.
                             return std::string(std::get<0>(info.param) + 1) + "_" + std::get<1>(info.param);
                         });
