/*
 * Keeps the lines of one page in a list and finds them by index or by point. Adding a line also
 * tracks the longest text; once hit boxes have been stored on path and child lines, a point is
 * turned into an index by counting the lines of one kind.
 */
#include "helpview/page.h"

#include <algorithm>

namespace helpview {

void Page::Clear() {
    lines_.clear();
    longest_ = 0;
    ResetFetch();
}

void Page::ResetFetch() {
    fetched_index_ = 0;
    fetched_ = lines_.end();
}

void Page::Add(LineKind kind, std::string text) {
    longest_ = std::max(longest_, text.size());
    lines_.push_back(PageLine{kind, std::move(text), HitBox{}});
}

PageLine* Page::FetchLine(std::size_t index) {
    if (index >= lines_.size()) return nullptr;
    if (fetched_ == lines_.end() || index == 0 || index < fetched_index_) {
        fetched_ = lines_.begin();
        fetched_index_ = 0;
    }
    while (fetched_index_ < index) {
        ++fetched_;
        ++fetched_index_;
    }
    return &*fetched_;
}

void Page::SetHitBox(PageLine* line, HitBox box) {
    if (line && line->HasHitBox()) line->box = box;
}

void Page::ClearHitBoxes() {
    for (PageLine& line : lines_)
        if (line.HasHitBox()) line.box = HitBox{};
}

int Page::Hit(LineKind kind, int x, int y) const {
    int index = 0;
    for (const PageLine& line : lines_) {
        if (line.kind != kind) continue;
        if (line.box.Holds(x, y)) return index;
        ++index;
    }
    return -1;
}

int Page::LastPathLineIndex() const {
    int count = 0;
    for (const PageLine& line : lines_) {
        if (line.kind != LineKind::path) break;
        ++count;
    }
    return count - 1;
}

}  // namespace helpview
