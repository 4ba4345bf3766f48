#pragma once
// Halving search over sorted rows, shared by the datasets, the table model and the caches.

namespace vd {

// Steps taken before a probe; searches that prefetch the next rows hook in here.
struct NoBisectStep
{
    void operator()(int, int, int) const {}
};

// Searches the indexes lo..hi (both included) of rows sorted ascending. compareAt(mid) answers the
// key compared with row mid: negative when the key sorts before the row, 0 on a match, positive
// after it. Answers the first row met that matches, or -1; insertAt (when given) receives the
// matching row, or the place the key would be inserted to keep the order. step(lo, mid, hi) runs
// before each comparison.
template <class Compare, class Step = NoBisectStep>
inline int bisect(int lo, int hi, Compare compareAt, int* insertAt = nullptr, Step step = Step())
{
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        step(lo, mid, hi);
        const int c = compareAt(mid);
        if (c == 0) {
            if (insertAt)
                *insertAt = mid;
            return mid;
        }
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    if (insertAt)
        *insertAt = lo;
    return -1;
}

} // namespace vd
