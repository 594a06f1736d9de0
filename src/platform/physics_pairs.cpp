/*
 * Turns the broad phase's list of moved proxies into candidate contact pairs. Adding and removing
 * statics and bodies keeps the grid, the layer lists and the body array in step with mKnown, the
 * table by proxy id that tells a lookup which kind of proxy it has. UpdatePairs then calls
 * FindPairs, which sorts the bodies into buckets, looks up each moved proxy and leaves the result
 * in mFound until the next call. The moved flags must stand until that search ends, because they
 * decide which side of a pair reports it.
 */
#include "platform/physics_pairs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace kravo {

namespace {

constexpr std::size_t GROUP_KEYS = std::size_t{1} << 16;

// Shifts a signed group to a table index from 0: -32768 gives 0, -1 gives 32767 and 32767 gives
// 65535.
std::size_t KeyOf(std::int16_t group) {
    return static_cast<std::size_t>(static_cast<std::int32_t>(group) - std::numeric_limits<std::int16_t>::min());
}

b2AABB Union(const b2AABB& a, const b2AABB& b) {
    b2AABB u;
    u.Combine(a, b);
    return u;
}

}  // namespace

// Cell 64 starts at the origin: 3.0 falls in cell 65 and -0.5 in 63. Clamping happens before the
// cast, so a far coordinate lands in an edge cell instead of overflowing the int.
int PairFinder::CellOf(float v) {
    const float c = std::floor(v / CELL) + static_cast<float>(CELLS / 2);
    return static_cast<int>(std::clamp(c, 0.0f, static_cast<float>(CELLS - 1)));
}

// The id must not be negative. Growing the table invalidates references returned earlier, so hold
// one only across calls for ids already in it.
PairFinder::Known& PairFinder::KnownOf(std::int32_t id) {
    const auto i = static_cast<std::size_t>(id);
    if (i >= mKnown.size()) mKnown.resize(std::max(i + 1, mKnown.size() * 2));
    return mKnown[i];
}

void PairFinder::AddStatic(std::int32_t proxyId, const b2AABB& fatBox, ProxyFilter filter) {
    // Adding an id again replaces its old entries rather than duplicating them.
    RemoveStatic(proxyId);
    const CellRange r = CellsOf(fatBox);
    const StaticEntry e{fatBox, proxyId, filter, static_cast<std::int16_t>(r.X0), static_cast<std::int16_t>(r.Y0)};
    for (int cy = r.Y0; cy <= r.Y1; ++cy)
        for (int cx = r.X0; cx <= r.X1; ++cx) Cell(cx, cy).push_back(e);
    std::uint32_t inLayer = 0;
    // A category of 4 goes to list 2. One with no bit or several has no single list, and while any
    // such static exists ForStatics declines to answer.
    if (std::has_single_bit(filter.Category)) {
        auto& list = mLayers[std::countr_zero(filter.Category)];
        inLayer = static_cast<std::uint32_t>(list.size());
        list.push_back(proxyId);
    } else {
        ++mMixedStatics;
    }
    KnownOf(proxyId) = {Kind::Static, 0, fatBox, filter, inLayer};
}

void PairFinder::RemoveStatic(std::int32_t proxyId) {
    Known& k = KnownOf(proxyId);
    if (k.K != Kind::Static) return;
    const b2AABB box = k.Box;
    if (std::has_single_bit(k.Filter.Category)) {
        auto& list = mLayers[std::countr_zero(k.Filter.Category)];
        // The list's last id fills the gap and its record learns the new place. If the removed id
        // is itself last, these writes change nothing.
        const std::int32_t last = list.back();
        list[k.InLayer] = last;
        KnownOf(last).InLayer = k.InLayer;
        list.pop_back();
    } else {
        --mMixedStatics;
    }
    // This wipes the record k refers to, so it must follow the last use of k; the box was copied
    // earlier to find the cells.
    mKnown[static_cast<std::size_t>(proxyId)] = {};
    const CellRange r = CellsOf(box);
    for (int cy = r.Y0; cy <= r.Y1; ++cy)
        for (int cx = r.X0; cx <= r.X1; ++cx) {
            auto& cell = Cell(cx, cy);
            auto it = std::find_if(cell.begin(), cell.end(), [&](const StaticEntry& e) { return e.Id == proxyId; });
            if (it != cell.end()) cell.erase(it);  // in order: the pairs' order stays the cells'
        }
}

void PairFinder::SetBody(std::uint32_t index, std::int32_t proxyId, ProxyFilter filter) {
    if (index >= mBodies.size()) mBodies.resize(index + 1, {b2BroadPhase::e_nullProxy, {}});
    BodyProxy& b = mBodies[index];
    if (b.Id != b2BroadPhase::e_nullProxy) {
        Known& old = KnownOf(b.Id);
        // Clear the old record only if it still names this body, as the id may since have been
        // given to another proxy.
        if (old.K == Kind::Body && old.Index == index) old = {};
    }
    b = {proxyId, filter};
    if (proxyId != b2BroadPhase::e_nullProxy) KnownOf(proxyId) = {Kind::Body, index, {}, {}};
}

void PairFinder::SetBodyGroup(std::uint32_t index, std::int16_t group) {
    if (index < mBodies.size()) mBodies[index].Filter.Group = group;
}

void PairFinder::RemoveBody(std::uint32_t index) {
    if (index >= mBodies.size()) return;
    SetBody(index, b2BroadPhase::e_nullProxy, {});
    const BodyProxy last = mBodies.back();
    mBodies.pop_back();
    // The removed body was the last one, so nothing has to move. Otherwise, with five bodies and
    // index 1 removed, body 4 becomes body 1.
    if (index == mBodies.size()) return;
    mBodies[index] = last;
    if (last.Id != b2BroadPhase::e_nullProxy) KnownOf(last.Id).Index = index;
}

// One bucket per collision group, in the order the groups first appear, each with the bounds of
// its members' boxes.
void PairFinder::SortBodies(const b2DynamicTree& tree) {
    if (mBucketOfGroup.size() != GROUP_KEYS) mBucketOfGroup.assign(GROUP_KEYS, -1);
    mBuckets.clear();
    mFill.clear();
    auto bucketOf = [&](std::int16_t g) -> std::uint32_t {
        std::int32_t& slot = mBucketOfGroup[KeyOf(g)];
        // Slots left from earlier updates are not cleared; one counts only if it points at a
        // current bucket of the same group. That saves refilling 65536 entries each time.
        if (slot < 0 || static_cast<std::size_t>(slot) >= mBuckets.size() || mBuckets[static_cast<std::size_t>(slot)].Group != g) {
            slot = static_cast<std::int32_t>(mBuckets.size());
            mBuckets.push_back({g, {}, 0, 0});
            mFill.push_back(0);
        }
        return static_cast<std::uint32_t>(slot);
    };
    for (const BodyProxy& b : mBodies)
        if (b.Id != b2BroadPhase::e_nullProxy) ++mFill[bucketOf(b.Filter.Group)];
    // Counts become ranges: buckets of 3 and 2 bodies begin at 0 and 3. End starts at Begin and
    // advances as entries are filled in.
    std::uint32_t at = 0;
    for (std::size_t i = 0; i < mBuckets.size(); ++i) {
        mBuckets[i].Begin = mBuckets[i].End = at;
        at += mFill[i];
    }
    mEntries.resize(at);
    for (const BodyProxy& b : mBodies) {
        if (b.Id == b2BroadPhase::e_nullProxy) continue;
        Bucket& k = mBuckets[static_cast<std::size_t>(mBucketOfGroup[KeyOf(b.Filter.Group)])];
        const b2AABB& box = tree.GetFatAABB(b.Id);
        // The first member sets the bounds, since a union with the bucket's initial box could
        // stretch them.
        k.Box = k.End == k.Begin ? box : Union(k.Box, box);
        mEntries[k.End++] = {box, b.Id, b.Filter.Category, b.Filter.Mask, tree.WasMoved(b.Id)};
    }
}

void PairFinder::Emit(const b2DynamicTree& tree, std::int32_t a, std::int32_t b) {
    if (b < a) std::swap(a, b);
    mFound.emplace_back(tree.GetUserData(a), tree.GetUserData(b));
}

void PairFinder::FindPairs(const b2DynamicTree& tree, std::span<const std::int32_t> moved) {
    mFound.clear();
    if (moved.empty()) return;
    SortBodies(tree);
    for (const std::int32_t id : moved) {
        // Box2D blanks the entry of a proxy destroyed after it was buffered.
        if (id == b2BroadPhase::e_nullProxy) continue;
        const Known& k = KnownOf(id);
        if (k.K == Kind::Static) {
            Query(tree, id, k.Box, k.Filter, true);
        } else if (k.K == Kind::Body && k.Index < mBodies.size() && mBodies[k.Index].Id == id) {
            Query(tree, id, tree.GetFatAABB(id), mBodies[k.Index].Filter, false);
        } else {
            QueryTree(tree, id);
        }
    }
}

// Box2D's rule for the pairs of a moved proxy: every other proxy whose box overlaps its own, of
// two moved ones only from the one with the larger id.
void PairFinder::Query(const b2DynamicTree& tree, std::int32_t id, const b2AABB& box, const ProxyFilter& filter,
                       bool isStatic) {
    if (!isStatic) {
        // Every static collider is a fixture of one ground body: two never pair.
        const CellRange r = CellsOf(box);
        for (int cy = r.Y0; cy <= r.Y1; ++cy)
            for (int cx = r.X0; cx <= r.X1; ++cx)
                for (const StaticEntry& e : Cell(cx, cy)) {
                    // A static spanning columns 10 to 12, met by a query over 11 to 13, counts
                    // only in column 11.
                    if (!r.IsFirstOf(e, cx, cy)) continue;
                    if (!b2TestOverlap(box, e.Box) || !filter.CanTouch(e.Filter)) continue;
                    // If 7 and 12 both moved, the lookup of 7 skips 12 and the lookup of 12
                    // reports the pair.
                    if (e.Id > id && tree.WasMoved(e.Id)) continue;
                    Emit(tree, id, e.Id);
                }
    }
    for (const Bucket& k : mBuckets) {
        if (k.Group == filter.Group && k.Group < 0) continue;  // its own army, whole
        if (k.Begin == k.End || !b2TestOverlap(box, k.Box)) continue;
        for (std::uint32_t i = k.Begin; i < k.End; ++i) {
            const BodyEntry& e = mEntries[i];
            if (e.Id == id || !b2TestOverlap(box, e.Box)) continue;
            if (!filter.CanTouch({e.Category, e.Mask, k.Group})) continue;
            if (e.Moved && e.Id > id) continue;
            Emit(tree, id, e.Id);
        }
    }
}

// With no filter on record, box overlap alone decides here, so layers and groups are not tested.
// Returning true keeps the tree walk going.
void PairFinder::QueryTree(const b2DynamicTree& tree, std::int32_t id) {
    struct Collect {
        PairFinder& F;
        const b2DynamicTree& T;
        std::int32_t Q;
        bool QueryCallback(std::int32_t other) {
            if (other == Q || (T.WasMoved(other) && other > Q)) return true;
            F.Emit(T, Q, other);
            return true;
        }
    } collect{*this, tree, id};
    tree.Query(&collect, tree.GetFatAABB(id));
}

}  // namespace kravo

template <>
void b2BroadPhase::UpdatePairs<kravo::PairFinder>(kravo::PairFinder* finder) {
    finder->FindPairs(m_tree, std::span<const int32>(m_moveBuffer, static_cast<std::size_t>(m_moveCount)));
    // Clearing flags before the search would let two moved proxies report each other twice.
    for (int32 i = 0; i < m_moveCount; ++i)
        if (m_moveBuffer[i] != e_nullProxy) m_tree.ClearMoved(m_moveBuffer[i]);
    m_moveCount = 0;
}
