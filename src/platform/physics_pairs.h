#pragma once
// The pairs of moved broad-phase proxies, found without walking Box2D's tree.
//
// Box2D looks up every proxy moved since the last update in one tree that holds the map's static
// props, buildings and coins and every unit. A walking army's units leave their boxes every dozen
// frames, and in a formation a unit's box overlaps those of many of its own army: every one is
// visited in the tree (each node a cache miss) only for the pair to be dropped, since one army's
// units never touch. Here the static proxies sit in a uniform grid of their own, kept as they
// come and go, and the bodies' proxies are sorted anew each update into one bucket per collision
// group, with the bucket's bounds: a unit's lookup skips its own army whole and every other army
// out of reach by one box test, and reads only packed boxes and filters.
//
//   PairFinder finder;
//   finder.AddStatic(proxyId, fatBox, filter);        // a static fixture came into the world
//   finder.SetBody(i, proxyId, filter);               // body i's proxy (b2_nullProxy while off)
//   broadPhase.UpdatePairs(&finder);                  // finds, never adds: finder.Found()
//   for (auto [a, b] : finder.Found()) contacts.AddPair(a, b);
//
// The pairs found are Box2D's own (boxes that overlap, the same rule for two moved proxies) less
// those that could never touch: one collision group, layers that do not meet, two statics (one
// ground body). Their order differs from the tree's. A moved proxy the finder does not know of is
// looked up in the tree as Box2D would.
#include <box2d/box2d.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kravo {

// What decides whether two fixtures may touch: Box2D's filter data.
struct ProxyFilter {
    std::uint16_t Category = 0;
    std::uint16_t Mask = 0;
    std::int16_t Group = 0;  // Box2D's group index: negative ones never touch their own

    static ProxyFilter Of(const b2Filter& f) { return {f.categoryBits, f.maskBits, f.groupIndex}; }
    // Box2D's default contact filter.
    bool CanTouch(const ProxyFilter& o) const {
        if (Group == o.Group && Group != 0) return Group > 0;
        return (Mask & o.Category) != 0 && (Category & o.Mask) != 0;
    }
};

class PairFinder {
public:
    // Box2D lengths: a static cell is a little larger than a walking unit's box.
    static constexpr float CELL = 2.0f;
    static constexpr int CELLS = 128;  // per axis, centred on the origin; beyond, the edge cells

    // Static proxies: their boxes never change while they exist.
    void AddStatic(std::int32_t proxyId, const b2AABB& fatBox, ProxyFilter filter);
    void RemoveStatic(std::int32_t proxyId);

    // The bodies' proxies, by the caller's own index (one per body, dense): b2_nullProxy for a
    // body that has none (switched off). Their boxes are read from the tree at each update.
    void SetBody(std::uint32_t index, std::int32_t proxyId, ProxyFilter filter);
    void SetBodyGroup(std::uint32_t index, std::int16_t group);
    // The last body moves into index's place, as in a swap-and-pop.
    void RemoveBody(std::uint32_t index);

    // Pairs of the proxies moved since the last update (each pair's user data, in the order
    // Box2D hands them to its contact manager). Called through b2BroadPhase::UpdatePairs, which
    // then clears the moves.
    void FindPairs(const b2DynamicTree& tree, std::span<const std::int32_t> moved);
    std::span<const std::pair<void*, void*>> Found() const { return mFound; }

    // Calls visit(proxyId) for every static proxy of a category in mask whose box overlaps box,
    // until visit returns false; false if it cannot answer (a static of several categories), and
    // the caller asks the tree. A wide look for a sparse layer (buildings across half the map)
    // walks that layer's own list, a narrow one the grid's cells.
    template <class Visit>
    bool ForStatics(std::uint16_t mask, const b2AABB& box, Visit&& visit) const;

private:
    struct StaticEntry {
        b2AABB Box;
        std::int32_t Id;
        ProxyFilter Filter;
        std::int16_t Cx, Cy;  // the entry's first cell: a pair is reported in one cell only
    };
    // The cells a box covers, ends included.
    struct CellRange {
        int X0, X1, Y0, Y1;
        // An entry in several cells of the range is taken in the first of them it covers.
        bool IsFirstOf(const StaticEntry& e, int cx, int cy) const {
            return std::max<int>(e.Cx, X0) == cx && std::max<int>(e.Cy, Y0) == cy;
        }
    };
    struct BodyProxy {
        std::int32_t Id;
        ProxyFilter Filter;
    };
    struct BodyEntry {
        b2AABB Box;
        std::int32_t Id;
        std::uint16_t Category, Mask;
        bool Moved;
    };
    struct Bucket {
        std::int16_t Group;
        b2AABB Box;
        std::uint32_t Begin, End;
    };
    // What the finder knows of a proxy id.
    enum class Kind : std::uint8_t { None, Static, Body };
    struct Known {
        Kind K = Kind::None;
        std::uint32_t Index = 0;  // a body's index
        b2AABB Box{};             // a static one's box, which names its cells, and filter
        ProxyFilter Filter{};
        std::uint32_t InLayer = 0;  // a static one's place in its layer's list
    };

    static int CellOf(float v);
    static CellRange CellsOf(const b2AABB& box) {
        return {CellOf(box.lowerBound.x), CellOf(box.upperBound.x), CellOf(box.lowerBound.y), CellOf(box.upperBound.y)};
    }
    std::vector<StaticEntry>& Cell(int cx, int cy) { return mCells[static_cast<std::size_t>(cy * CELLS + cx)]; }
    const std::vector<StaticEntry>& Cell(int cx, int cy) const {
        return mCells[static_cast<std::size_t>(cy * CELLS + cx)];
    }
    Known& KnownOf(std::int32_t id);
    void SortBodies(const b2DynamicTree& tree);
    void Query(const b2DynamicTree& tree, std::int32_t id, const b2AABB& box, const ProxyFilter& filter,
               bool isStatic);
    void QueryTree(const b2DynamicTree& tree, std::int32_t id);
    void Emit(const b2DynamicTree& tree, std::int32_t a, std::int32_t b);

    std::vector<std::vector<StaticEntry>> mCells = std::vector<std::vector<StaticEntry>>(CELLS * CELLS);
    std::vector<Known> mKnown;  // by proxy id
    static constexpr int LAYERS = 16;
    std::vector<std::int32_t> mLayers[LAYERS];  // static proxies by their category's bit
    int mMixedStatics = 0;                      // statics of several categories: not in the lists
    std::vector<BodyProxy> mBodies;
    std::vector<BodyEntry> mEntries;  // sorted by bucket
    std::vector<Bucket> mBuckets;
    std::vector<std::int32_t> mBucketOfGroup;  // by -group; valid where the bucket names the group
    std::vector<std::uint32_t> mFill;
    std::vector<std::pair<void*, void*>> mFound;
};

template <class Visit>
bool PairFinder::ForStatics(std::uint16_t mask, const b2AABB& box, Visit&& visit) const {
    if (mMixedStatics > 0) return false;
    const CellRange r = CellsOf(box);
    std::size_t listed = 0;
    for (int l = 0; l < LAYERS; ++l)
        if (mask & (1u << l)) listed += mLayers[l].size();
    const auto cells = static_cast<std::size_t>((r.X1 - r.X0 + 1) * (r.Y1 - r.Y0 + 1));
    if (listed <= 2 * cells) {
        for (int l = 0; l < LAYERS; ++l) {
            if (!(mask & (1u << l))) continue;
            for (const std::int32_t id : mLayers[l])
                if (b2TestOverlap(box, mKnown[static_cast<std::size_t>(id)].Box) && !visit(id)) return true;
        }
        return true;
    }
    for (int cy = r.Y0; cy <= r.Y1; ++cy)
        for (int cx = r.X0; cx <= r.X1; ++cx)
            for (const StaticEntry& e : Cell(cx, cy)) {
                if (!(e.Filter.Category & mask) || !r.IsFirstOf(e, cx, cy)) continue;
                if (b2TestOverlap(box, e.Box) && !visit(e.Id)) return true;
            }
    return true;
}

}  // namespace kravo

// The broad phase's pair update run with the finder: the tree and the list of moved proxies are
// the broad phase's own, so this is where the finder is handed them.
template <>
void b2BroadPhase::UpdatePairs<kravo::PairFinder>(kravo::PairFinder* finder);
