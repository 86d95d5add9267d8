// The format choice of ZOL_FORMAT and WINZOL's /format: what each text makes, and that every
// text outside the grammar is refused rather than read as the classic format.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/format/choice.h"
#include "engine/format/strong.h"

namespace {

struct Accepted {
    const char* text;
    zol::FormatId id;
    std::uint32_t passes;
    std::uint32_t memory_kib;
    bool pad;
};

TEST(FormatChoice, TextsThatChooseAFormat) {
    const zol::StrongSettings d;
    const Accepted rows[] = {
        {"classic", zol::FormatId::classic, d.passes, d.memory_kib, d.pad},
        {"CLASSIC", zol::FormatId::classic, d.passes, d.memory_kib, d.pad},
        {"strong", zol::FormatId::strong, 3, 256 * 1024, true},
        {"Strong", zol::FormatId::strong, 3, 256 * 1024, true},
        {"strong:m=64M,t=4,pad=off", zol::FormatId::strong, 4, 64 * 1024, false},
        {"strong:pad=off,t=4,m=64M", zol::FormatId::strong, 4, 64 * 1024, false},
        {"strong:t=16", zol::FormatId::strong, 16, 256 * 1024, true},
        {"strong:t=1,pad=on", zol::FormatId::strong, 1, 256 * 1024, true},
        {"strong:m=8M", zol::FormatId::strong, 3, 8 * 1024, true},
        {"strong:m=8192k", zol::FormatId::strong, 3, 8 * 1024, true},
        {"strong:m=10000K", zol::FormatId::strong, 3, 10000, true},
        {"strong:m=4G", zol::FormatId::strong, 3, 4 * 1024 * 1024, true},
        {"strong:m=4096m", zol::FormatId::strong, 3, 4 * 1024 * 1024, true},
        {"STRONG:M=1G,T=2,PAD=OFF", zol::FormatId::strong, 2, 1024 * 1024, false},
    };
    for (const Accepted& row : rows) {
        SCOPED_TRACE(row.text);
        const std::optional<zol::FormatChoice> choice = zol::parse_format_choice(row.text);
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->id, row.id);
        const std::shared_ptr<const zol::FormatModule> module = zol::new_archive_module(*choice);
        ASSERT_TRUE(module);
        EXPECT_EQ(module->id(), row.id);
        if (row.id != zol::FormatId::strong) continue;
        const auto* strong = dynamic_cast<const zol::StrongModule*>(module.get());
        ASSERT_NE(strong, nullptr);
        EXPECT_EQ(strong->settings().passes, row.passes);
        EXPECT_EQ(strong->settings().memory_kib, row.memory_kib);
        EXPECT_EQ(strong->settings().pad, row.pad);
    }
}

TEST(FormatChoice, TextsOutsideTheGrammarAreRefused) {
    const char* const refused[] = {
        "",                             // set but empty
        "strong:",                      // a colon with nothing behind it
        "strong:m=64M,",                // an empty item
        ",strong",                      //
        " strong",                      // blanks are not taken away
        "strong ",                      //
        "strong;t=4",                   // another separator
        "strongest",                    //
        "classic:t=1",                  // the classic format has no settings
        "aes",                          //
        "strong:m=7M",                  // below 8 MiB
        "strong:m=8191K",               //
        "strong:m=4097M",               // above 4 GiB
        "strong:m=5G",                  //
        "strong:m=64",                  // a bare number: bytes or KiB?
        "strong:m=64MB",                //
        "strong:m=M",                   //
        "strong:m=-64M",                //
        "strong:m=99999999999999G",     // would wrap a 64-bit product
        "strong:m=18014398509481992M",  // 2^54 + 8 MiB: wraps to 8 MiB
        "strong:t=0",                   // passes 1 to 16
        "strong:t=17",                  //
        "strong:t=+4",                  //
        "strong:t=4x",                  //
        "strong:t=",                    //
        "strong:t",                     //
        "strong:=4",                    //
        "strong:t=4,t=4",               // a key twice, even with the same value
        "strong:m=8M,pad=on,m=8M",      //
        "strong:pad=no",                // on or off
        "strong:pad=",                  //
        "strong:x=1",                   // an unknown key
        "strong:t=4,m=64M,pad=off,z=1",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(zol::parse_format_choice(text));
        EXPECT_EQ(zol::chosen_format_module(std::string(text)), nullptr);
    }
}

TEST(FormatChoice, NoTextIsTheClassicFormat) {
    const std::shared_ptr<const zol::FormatModule> module = zol::chosen_format_module(std::nullopt);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->id(), zol::FormatId::classic);
    const std::shared_ptr<const zol::FormatModule> strong =
        zol::chosen_format_module(std::string("strong:t=2"));
    ASSERT_TRUE(strong);
    EXPECT_EQ(strong->id(), zol::FormatId::strong);
}

}  // namespace
