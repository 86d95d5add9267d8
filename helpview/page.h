// The page of the current topic: its lines in order, with the hit boxes the painter records for
// the lines that can be clicked.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

namespace helpview {

enum class LineKind : std::int16_t { path = 1, title = 2, text = 3, child = 4 };

struct HitBox {
    std::int16_t left = 0;
    std::int16_t top = 0;
    std::int16_t right = -1;
    std::int16_t bottom = -1;

    bool Holds(int x, int y) const { return left <= x && x <= right && top <= y && y <= bottom; }
};

struct PageLine {
    LineKind kind = LineKind::text;
    std::string text;
    HitBox box;  // used by path and child lines only

    bool HasHitBox() const { return kind == LineKind::path || kind == LineKind::child; }
};

class Page {
  public:
    void Clear();
    void Add(LineKind kind, std::string text);

    // Line index (from 0), or null. Fetching the line after the one fetched last costs one step,
    // so a painter walking the page in order does so in linear time.
    PageLine* FetchLine(std::size_t index);
    std::size_t LineCount() const { return lines_.size(); }
    std::size_t LongestLine() const { return longest_; }
    bool Empty() const { return lines_.empty(); }

    void SetHitBox(PageLine* line, HitBox box);
    void ClearHitBoxes();

    // Index among the lines of that kind of the first one whose box holds the point, or -1.
    int PathLineHit(int x, int y) const { return Hit(LineKind::path, x, y); }
    int ChildLineHit(int x, int y) const { return Hit(LineKind::child, x, y); }
    // Number of path lines at the start of the page, minus one.
    int LastPathLineIndex() const;

  private:
    int Hit(LineKind kind, int x, int y) const;
    void ResetFetch();

    std::list<PageLine> lines_;  // each line its own allocation, as the page is rebuilt on every move
    std::size_t longest_ = 0;
    std::size_t fetched_index_ = 0;
    std::list<PageLine>::iterator fetched_ = lines_.end();
};

}  // namespace helpview
