#include "engine/format/choice.h"

#include <cstdint>

#include "engine/format/classic.h"

namespace zol {

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_word(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (fold(text[i]) != word[i]) return false;
    return true;
}

// Decimal digits only: no sign, no blanks, no empty number. Anything past the bounds the caller
// checks is refused here already, so the sum cannot wrap.
std::optional<std::uint64_t> number(std::string_view digits) {
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// m: a number of K, M or G (KiB, MiB, GiB), a whole number of KiB within the Argon2id bounds a
// reader accepts. A bare number is refused: bytes and KiB are both plausible readings of it.
std::optional<std::uint32_t> memory_kib_of(std::string_view value) {
    if (value.empty()) return std::nullopt;
    std::uint64_t unit = 0;
    switch (fold(value.back())) {
        case 'k':
            unit = 1;
            break;
        case 'm':
            unit = 1024;
            break;
        case 'g':
            unit = 1024 * 1024;
            break;
        default:
            return std::nullopt;
    }
    const std::optional<std::uint64_t> n = number(value.substr(0, value.size() - 1));
    if (!n) return std::nullopt;
    const std::uint64_t kib = *n * unit;
    if (kib < strong::min_memory_kib || kib > strong::max_memory_kib) return std::nullopt;
    return static_cast<std::uint32_t>(kib);
}

std::optional<std::uint32_t> passes_of(std::string_view value) {
    const std::optional<std::uint64_t> n = number(value);
    if (!n || *n < strong::min_passes || *n > strong::max_passes) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

std::optional<bool> pad(std::string_view value) {
    if (same_word(value, "on")) return true;
    if (same_word(value, "off")) return false;
    return std::nullopt;
}

// The list after "strong:", "m=...,t=...,pad=..." over the defaults.
bool parse_strong_list(std::string_view list, StrongSettings& settings) {
    bool seen_m = false, seen_t = false, seen_pad = false;
    std::size_t i = 0;
    while (true) {
        std::size_t j = list.find(',', i);
        if (j == std::string_view::npos) j = list.size();
        const std::string_view item = list.substr(i, j - i);
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) return false;
        const std::string_view key = item.substr(0, eq);
        const std::string_view value = item.substr(eq + 1);
        if (same_word(key, "m") && !seen_m) {
            const auto v = memory_kib_of(value);
            if (!v) return false;
            settings.memory_kib = *v;
            seen_m = true;
        } else if (same_word(key, "t") && !seen_t) {
            const auto v = passes_of(value);
            if (!v) return false;
            settings.passes = *v;
            seen_t = true;
        } else if (same_word(key, "pad") && !seen_pad) {
            const auto v = pad(value);
            if (!v) return false;
            settings.pad = *v;
            seen_pad = true;
        } else {
            return false;  // an unknown key, or one given twice
        }
        if (j == list.size()) return true;
        i = j + 1;
    }
}

}  // namespace

std::optional<FormatChoice> parse_format_choice(std::string_view text) {
    FormatChoice choice;
    if (same_word(text, "classic")) return choice;
    const std::size_t colon = text.find(':');
    if (!same_word(text.substr(0, colon), "strong")) return std::nullopt;
    choice.id = FormatId::strong;
    if (colon != std::string_view::npos && !parse_strong_list(text.substr(colon + 1), choice.strong))
        return std::nullopt;
    return choice;
}

std::shared_ptr<const FormatModule> new_archive_module(const FormatChoice& choice) {
    // The registered module lives as long as the program: shared without an owner.
    if (choice.id == FormatId::classic) return {std::shared_ptr<void>(), &classic_module()};
    return make_strong_module(choice.strong);
}

std::shared_ptr<const FormatModule> chosen_format_module(const std::optional<std::string>& text) {
    if (!text) return new_archive_module(FormatChoice{});
    const std::optional<FormatChoice> choice = parse_format_choice(*text);
    if (!choice) return nullptr;
    return new_archive_module(*choice);
}

std::optional<std::uint32_t> parse_memory_kib(std::string_view text) { return memory_kib_of(text); }

std::optional<std::uint32_t> parse_passes(std::string_view text) { return passes_of(text); }

}  // namespace zol
