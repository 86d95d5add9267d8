// The format of a new archive as the user chooses it: the text of the ZOL_FORMAT variable (zol,
// WINZOL) or of WINZOL's Format= key. The programs read the text where they read their other
// settings and hand it here; the engine alone knows what it means.
//
//   classic                     the classic format (also what no text at all gives)
//   strong                      the strong format at its default cost, padded
//   strong:m=64M,t=4,pad=off    the strong format with Argon2id memory m (a number with K, M or G;
//                               8M to 4G), passes t (1 to 16) and padding on or off; keys in any
//                               order, each at most once, every one optional after the colon
//
// Words and suffixes are taken in either case; nothing else is, and a text that is refused never
// means the classic format: a program that was asked for strong archives must not make weak ones.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/format/format.h"
#include "engine/format/strong.h"

namespace zol {

struct FormatChoice {
    FormatId id = FormatId::classic;
    StrongSettings strong;  // for FormatId::strong
};

// The choice the text writes; nullopt when it writes none.
[[nodiscard]] std::optional<FormatChoice> parse_format_choice(std::string_view text);

// A memory cost as the choice writes it (a number with K, M or G; 8M to 4G) in KiB, and passes (1
// to 16); nullopt for anything else. zolkey's -m and -t take the same.
[[nodiscard]] std::optional<std::uint32_t> parse_memory_kib(std::string_view text);
[[nodiscard]] std::optional<std::uint32_t> parse_passes(std::string_view text);

// The module that makes new archives of the choice.
[[nodiscard]] std::shared_ptr<const FormatModule> new_archive_module(const FormatChoice& choice);

// Both at once, for a program: no text gives the classic module; a refused text gives nullptr.
[[nodiscard]] std::shared_ptr<const FormatModule> chosen_format_module(
    const std::optional<std::string>& text);

}  // namespace zol
