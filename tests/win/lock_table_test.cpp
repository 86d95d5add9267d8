/*
 * Checks the in-memory table of locks and the text lines a list shows for it. The tests fill a
 * LockTable through AppendLock, then either look entries up and change them by name or index, or
 * pass the table to LockListLines with a pattern and a letter case. The table keeps the order of
 * appending while the lines come back filtered, re-cased and sorted, so a line's position is what
 * leads from a row back to its entry. No test depends on what another one left behind.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "win/ops/lock_table.h"

#include "test_support.h"

using namespace winzol;

namespace {

TEST(LockTable, Operations) {
    LockTable t;
    t.AppendLock("a.txt", 100, 5, zoltest::lock_date(1993, 5, 7, 9, 5, 30));
    t.AppendLock("b.txt", 300, 7, zoltest::lock_date(1994, 1, 1, 0, 0, 0));
    // Duplicate names are accepted, and the upper-case spelling counts as the same name as entry
    // 0. The steps below depend on this pair.
    t.AppendLock("A.TXT", 500, 9, zoltest::lock_date(1995, 1, 1, 0, 0, 0));
    EXPECT_EQ(t.FindLock("A.txt"), 0) << "the first match, A to Z folded";
    EXPECT_EQ(t.FindLock("c.txt"), -1);

    std::string name;
    std::uint32_t offset = 0, length = 0;
    // A null pointer stands for a field the caller doesn't want, so here just the name and the
    // offset are filled in.
    EXPECT_TRUE(t.LockAt(1, &name, &offset, nullptr, nullptr));
    EXPECT_EQ(name, "b.txt");
    EXPECT_EQ(offset, 300u);
    // With three entries the valid indexes are 0 to 2. The test covers one past the end and -1,
    // which is also what FindLock returns for a miss, so an unchecked miss is refused here.
    EXPECT_FALSE(t.LockAt(3, &name));
    EXPECT_FALSE(t.LockAt(-1, &name));

    // Moving changes the record offset alone. The later LockAt still finds the length 7 given at
    // the start, together with the new offset 42 and the new name.
    EXPECT_EQ(t.MoveLock("B.TXT", 42), 1);
    EXPECT_EQ(t.RenameLock("b.txt", "c.txt"), 1);
    EXPECT_TRUE(t.LockAt(1, &name, &offset, &length));
    EXPECT_EQ(name, "c.txt");
    EXPECT_EQ(offset, 42u);
    EXPECT_EQ(length, 7u);
    // Changing calls return how many entries they changed, so 0 means "no such name" here, whereas
    // 0 from FindLock is a valid index.
    EXPECT_EQ(t.RenameLock("zz", "y"), 0);
    EXPECT_EQ(t.MoveLock("zz", 1), 0);

    // Only the first of the two equal names goes. The entries behind it move down by one: c.txt
    // from 1 to 0 and A.TXT from 2 to 1, which is the index the next search gives.
    EXPECT_EQ(t.RemoveLock("a.txt"), 1);
    EXPECT_EQ(t.FindLock("a.txt"), 1) << "the second a.txt is now the first match";
    EXPECT_EQ(t.RemoveLock("nothing"), 0);
    t.ClearLockTable();
    EXPECT_TRUE(t.Empty());
}

TEST(LockTable, DoubleByteNamesCompareByBytes) {
    LockTable t;
    t.AppendLock("ア", 1, 1, {});  // 0x83 0x41: the second byte is not folded with 'a'
    EXPECT_EQ(t.FindLock("ア"), 0);
    // The literal is split in two because a hex escape takes in every hex digit that follows it:
    // written together, the letter a would become part of the escape.
    EXPECT_EQ(t.FindLock("\x83"
                         "a"),
              -1);
}

// A later field counts only when the ones before it are equal: 1 December at midnight comes after
// 30 November 23:59:58, although its day and time are smaller.
TEST(LockTable, DatesCompareFieldByField) {
    struct Row {
        LockDate a, b;
        int sign;
    } rows[] = {
        {zoltest::lock_date(1993, 5, 7, 9, 5, 30), zoltest::lock_date(1993, 5, 7, 9, 5, 30), 0},
        {zoltest::lock_date(1993, 5, 7, 9, 5, 30), zoltest::lock_date(1994, 1, 1, 0, 0, 0), -1},
        {zoltest::lock_date(1993, 12, 1, 0, 0, 0), zoltest::lock_date(1993, 11, 30, 23, 59, 58), 1},
        {zoltest::lock_date(1993, 5, 7, 9, 5, 28), zoltest::lock_date(1993, 5, 7, 9, 5, 30), -1},
    };
    for (const Row& r : rows) {
        int c = CompareLockDates(r.a, r.b);
        // Only the sign of the comparison is a rule, so any positive or negative result is reduced
        // to 1 or -1 before it is compared.
        EXPECT_EQ((c > 0) - (c < 0), r.sign);
    }
}

TEST(LockListLines, FormatsOneLine) {
    LockTable t;
    t.AppendLock("readme.txt", 12, 1234, zoltest::lock_date(1993, 5, 7, 9, 5, 30));
    std::vector<LockListLine> lines = LockListLines(t, "*.*", LetterCase::lower);
    ASSERT_EQ(lines.size(), 1u);
    // The length 1234 is right-aligned in seven columns, which gives three leading spaces. The
    // record offset 12 doesn't appear in the line.
    EXPECT_EQ(lines[0].text, "   1234 1993-05-07 09:05:30| readme.txt");
    EXPECT_EQ(lines[0].position, 0);
}

// A name holding ESC and a line feed would recolour or split the row: the list shows them as "?",
// and the line still leads to the entry it shows.
TEST(LockListLines, ControlCharactersInNamesAreShownAsPlaceholders) {
    LockTable t;
    t.AppendLock("plain.txt", 0, 5, zoltest::lock_date(1993, 5, 7, 9, 5, 30));
    t.AppendLock("evil\x1b[2J\nfake.txt", 12, 3, zoltest::lock_date(1993, 5, 7, 9, 5, 30));
    std::vector<LockListLine> lines = LockListLines(t, "*", LetterCase::lower);
    ASSERT_EQ(lines.size(), 2u);
    // One "?" replaces one control byte, so the name keeps its length. The row comes first because
    // "evil" sorts before "plain", although it was appended second and therefore has position 1.
    EXPECT_EQ(lines[0].text, "      3 1993-05-07 09:05:30| evil?[2j?fake.txt");  // re-cased as every name
    EXPECT_EQ(lines[0].position, 1);
    EXPECT_EQ(t.Entries()[1].name, "evil\x1b[2J\nfake.txt");  // stored as it is
}

// Seven columns are the least width, and a longer number widens its own line only: the ten digits
// of "huge" leave "small" and "ten" at seven columns in the same list.
TEST(LockListLines, LengthColumnWidens) {
    LockTable t;
    t.AppendLock("big", 0, 12345678, zoltest::lock_date(1993, 1, 2, 3, 4, 6));
    t.AppendLock("small", 0, 0, zoltest::lock_date(1993, 1, 2, 3, 4, 6));
    t.AppendLock("huge", 0, 4294967295u, zoltest::lock_date(1993, 1, 2, 3, 4, 6));
    t.AppendLock("ten", 0, 10, zoltest::lock_date(1993, 1, 2, 3, 4, 6));
    std::vector<LockListLine> lines = LockListLines(t, "*", LetterCase::lower);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "12345678 1993-01-02 03:04:06| big");
    EXPECT_EQ(lines[1].text, "4294967295 1993-01-02 03:04:06| huge");
    EXPECT_EQ(lines[2].text, "      0 1993-01-02 03:04:06| small");
    EXPECT_EQ(lines[3].text, "     10 1993-01-02 03:04:06| ten");
}

// The line head as printf made it ("%*lu %4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d| ", the length 7 to
// 10 wide), over the edges of every field: one digit, two, three (a damaged date), the widest.
TEST(LockListLines, HeadIsWhatPrintfMadeOfIt) {
    // The values sit on both sides of a change in digit count: 999999 has six digits, 1000000 and
    // 9999999 have seven, 10000000 has eight, and the last is the largest 32-bit value with ten.
    const std::uint32_t lengths[] = {0, 9, 10, 999999, 1000000, 9999999, 10000000, 123456789, 4294967295u};
    const int years[] = {0, 7, 999, 1993, 9999, 10000, 65535};
    const int fields[] = {0, 1, 9, 10, 59, 99, 100, 255};
    LockTable t;
    std::vector<std::string> expected;
    // Appends one entry and the line expected for it in the same step, so expected[i] belongs to
    // table entry i.
    auto add = [&](std::uint32_t length, int year, int field) {
        zol::LockDate d{};
        d.year = static_cast<std::uint16_t>(year);
        d.month = d.day = d.hour = d.minute = d.second = static_cast<std::uint8_t>(field);
        // This replaces the value just set for the seconds. As 255 is odd, 255 - field can't equal
        // field, so minutes and seconds printed in the wrong order would show.
        d.second = static_cast<std::uint8_t>(255 - field);  // a field unlike its neighbours
        char name[16];
        // The zero-padded number makes sorting by text agree with the order of adding: n0002 comes
        // before n0010, where n2 would come after n10.
        std::snprintf(name, sizeof name, "n%04zu", expected.size());  // sorted as added
        t.AppendLock(name, 0, length, d);
        // With a null buffer of size 0, snprintf writes nothing and returns the length the text
        // would have, here the digit count.
        const int digits = std::snprintf(nullptr, 0, "%lu", static_cast<unsigned long>(length));
        const int width = digits < 7 ? 7 : digits > 10 ? 10 : digits;
        char head[96];
        std::snprintf(head, sizeof head, "%*lu %4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d| ", width,
                      static_cast<unsigned long>(length), d.year, d.month, d.day, d.hour, d.minute, d.second);
        expected.push_back(head + std::string(name));
    };
    for (std::uint32_t length : lengths) add(length, 1993, 5);
    for (int year : years) add(1234, year, 12);
    for (int field : fields) add(77, 2001, field);
    const std::vector<LockListLine> lines = LockListLines(t, "*", LetterCase::lower);
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, expected[i]);
        EXPECT_EQ(lines[i].position, static_cast<int>(i));
    }
}

// Cuts off the head of each line so that a test can compare names and positions alone. The head
// holds digits, spaces, dashes and colons, so the first "| " is the separator; each line must
// contain one.
std::vector<std::pair<std::string, int>> NamesAndPositions(const std::vector<LockListLine>& lines) {
    std::vector<std::pair<std::string, int>> out;
    for (const LockListLine& l : lines) out.emplace_back(l.text.substr(l.text.find("| ") + 2), l.position);
    return out;
}

TEST(LockListLines, FilteredAndSortedWithTablePositions) {
    LockTable t;
    // An entry's index in this array is its table position, which the expected values below refer
    // to.
    const char* names[] = {"zeta.txt", "alpha.doc", "Beta.txt", "gamma.txt", "alpha.txt", "_x.txt", "ア.txt"};
    for (const char* n : names) t.AppendLock(n, 0, 1, zoltest::lock_date(1993, 1, 1, 0, 0, 0));
    using V = std::vector<std::pair<std::string, int>>;
    // Sorting works on the re-cased names. The underscore is 0x5F, between "Z" (0x5A) and "a"
    // (0x61), so it comes before the letters in lower case and after them in upper case. The
    // double-byte name starts with 0x83 and stays last in both.
    struct Row {
        const char* name;
        const char* pattern;
        LetterCase c;
        V expected;
    } rows[] = {
        {"lower, *.txt", "*.txt", LetterCase::lower,
         V{{"_x.txt", 5},
           {"alpha.txt", 4},
           {"beta.txt", 2},
           {"gamma.txt", 3},
           {"zeta.txt", 0},
           {"ア.txt", 6}}},
        {"upper: '_' sorts after the letters", "*.TXT", LetterCase::upper,
         V{{"ALPHA.TXT", 4},
           {"BETA.TXT", 2},
           {"GAMMA.TXT", 3},
           {"ZETA.TXT", 0},
           {"_X.TXT", 5},
           {"ア.TXT", 6}}},
        {"pattern re-cased", "*.DOC", LetterCase::lower, V{{"alpha.doc", 1}}},
        {"bad pattern shows all", "a\\", LetterCase::lower,
         V{{"_x.txt", 5},
           {"alpha.doc", 1},
           {"alpha.txt", 4},
           {"beta.txt", 2},
           {"gamma.txt", 3},
           {"zeta.txt", 0},
           {"ア.txt", 6}}},
        {"nothing matches", "q*", LetterCase::lower, V{}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(NamesAndPositions(LockListLines(t, r.pattern, r.c)), r.expected) << r.name;
}

}  // namespace
