/*
 * Turns the JSON files of projectiles, soldiers and buildings into filled template structs,
 * checking the values on the way so that bad data stops the load with an error naming the field.
 * Small helpers read one sprite, effect, curve or bounded number, and the three loaders combine
 * them. The soldier and building loaders first build the projectile catalogue, because their
 * records refer to shots by name. Both then walk their records in type order, so a record's index
 * equals its type number. The code after a failed check relies on Fail not returning.
 */
#include "units/unit_data.h"

#include "platform/data.h"

namespace kravo {

namespace {

using data::Reader;

// An absent field gives the fallback, while a present but malformed one is an error. For example,
// [3, -1.5] becomes x 3 and y -1.5, and [3] fails.
Vec2 ReadVec2(const Reader& r, const std::string& field, Vec2 fallback = {}) {
    if (!r.Has(field)) return fallback;
    const auto& j = r.Json().at(field);
    // The order of the tests matters: the elements may be indexed only once the value is known to
    // be an array of two.
    if (!j.is_array() || j.size() != 2 || !j[0].is_number() || !j[1].is_number())
        r.Fail(field, "expected [x, y]");
    return {j[0].get<float>(), j[1].get<float>()};
}

// Only the sprite name is required. Colour is not read from the data and keeps its white default,
// leaving tinting to the game.
SpritePart ReadSprite(const Reader& r) {
    SpritePart s;
    s.Sprite = r.Get<std::string>("Sprite");
    s.Scale = r.Get<float>("Scale", 1.0f);
    s.Rotation = r.Get<float>("Rotation", 0.0f);
    s.Offset = ReadVec2(r, "Offset");
    s.Order = r.Get<int>("Order", 0);
    s.Visible = r.Get<bool>("Visible", true);
    return s;
}

EffectTemplate ReadEffect(const Reader& r) {
    EffectTemplate e;
    e.Sprite = ReadSprite(r.Child("Sprite"));
    e.Duration = r.Get<float>("Duration", 0.5f);
    // Zero is accepted here, only a negative duration fails.
    if (e.Duration < 0) r.Fail("Duration", "must not be negative");
    return e;
}

// A missing field or an empty list gives a curve without keys, which evaluates to 1 everywhere, so
// the animation data may be left out.
AnimationCurve ReadCurve(const Reader& r, const std::string& field) {
    AnimationCurve c;
    if (!r.Has(field)) return c;
    const auto& j = r.Json().at(field);
    if (!j.is_array()) r.Fail(field, "expected a list of [time, value] keys");
    for (const auto& k : j) {
        if (!k.is_array() || k.size() != 2 || !k[0].is_number() || !k[1].is_number())
            r.Fail(field, "expected a list of [time, value] keys");
        float t = k[0].get<float>();
        // Evaluate does a binary search, which needs sorted keys. Equal times are allowed and make
        // a step: with (0, 0), (1, 1), (1, 3), (2, 3) the value climbs towards 1 just before time
        // 1 and is 3 from there on.
        if (!c.Keys.empty() && t < c.Keys.back().first) r.Fail(field, "keys must be in time order");
        c.Keys.emplace_back(t, k[1].get<float>());
    }
    return c;
}

// The returned reference points into the caller's catalogue, so it is valid only as long as that
// map lives.
const ProjectileTemplate& LookUpProjectile(const Reader& r, const std::string& field,
                                           const ProjectileCatalogue& shots) {
    auto name = r.Get<std::string>(field);
    auto it = shots.find(name);
    if (it == shots.end()) r.Fail(field, "unknown projectile '" + name + "'");
    return it->second;
}

float NonNegative(const Reader& r, const std::string& field) {
    float v = r.Get<float>(field);
    if (v < 0) r.Fail(field, "must not be negative");
    return v;
}

// The negated comparison rejects zero and negative numbers, and would also reject a NaN, for which
// v > 0 is false.
float Positive(const Reader& r, const std::string& field) {
    float v = r.Get<float>(field);
    if (!(v > 0)) r.Fail(field, "must be greater than 0");
    return v;
}

}  // namespace

ProjectileCatalogue LoadProjectileTemplates(const std::string& file) {
    auto json = data::LoadJson(file);
    Reader root(json, file);
    Reader list = root.Child("Projectiles");
    ProjectileCatalogue out;
    // The list is a JSON object, not an array: each key becomes the name that soldier and building
    // records use, and is also put in the error path.
    for (auto it = list.Json().begin(); it != list.Json().end(); ++it) {
        Reader r(it.value(), file, "Projectiles." + it.key());
        ProjectileTemplate p;
        auto kind = r.Get<std::string>("Kind");
        if (kind == "Arrow")
            p.Kind = ProjectileKind::Arrow;
        else if (kind == "EnergyBall")
            p.Kind = ProjectileKind::EnergyBall;
        else
            r.Fail("Kind", "expected Arrow or EnergyBall");
        p.Sprite = ReadSprite(r.Child("Sprite"));
        // Radius and ExplosionFX are read for energy balls only; on an arrow they are ignored and
        // the defaults stay.
        if (p.Kind == ProjectileKind::EnergyBall) {
            p.Radius = Positive(r, "Radius");
            if (r.Has("ExplosionFX")) p.ExplosionFX = ReadEffect(r.Child("ExplosionFX"));
        }
        out.emplace(it.key(), std::move(p));
    }
    return out;
}

std::vector<SoldierSettings> LoadSoldierTemplates(const std::string& file, const std::string& projectiles) {
    auto shots = LoadProjectileTemplates(projectiles);
    auto json = data::LoadJson(file);
    Reader root(json, file);
    auto records = root.Array("Soldiers");
    // Together with the order check in the loop, this guarantees exactly one record per type, so
    // the result can be indexed by type number.
    if (records.size() != SOLDIER_TYPE_COUNT)
        root.Fail("Soldiers", "expected " + std::to_string(SOLDIER_TYPE_COUNT) + " records, one per type");
    std::vector<SoldierSettings> out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Reader& r = records[i];
        SoldierSettings s;
        auto type = SoldierTypeFromName(r.Get<std::string>("Type"));
        if (!type) r.Fail("Type", "unknown soldier type");
        // A duplicate or swapped record fails here too: if the record at index 1 repeats the type
        // numbered 0, then 0 differs from 1.
        if (ToInt(*type) != static_cast<int>(i))
            r.Fail("Type", "records must be in type order; expected " + std::string(SOLDIER_TYPE_NAMES[i]));
        s.Type = *type;
        s.TemplateName = r.Get<std::string>("TemplateName");
        s.Price = r.Get<int>("Price");
        s.Food = r.Get<int>("Food");
        if (s.Price < 0) r.Fail("Price", "must not be negative");
        if (s.Food < 0) r.Fail("Food", "must not be negative");
        s.Weight = NonNegative(r, "Weight");
        s.Width = Positive(r, "Width");
        s.ColliderRadius = Positive(r, "ColliderRadius");
        s.Range = Positive(r, "Range");
        s.AttackDistance = Positive(r, "AttackDistance");
        s.FleeDistance = Positive(r, "FleeDistance");
        s.ChargeTime = Positive(r, "ChargeTime");
        s.ReloadTime = NonNegative(r, "ReloadTime");
        s.Damage = NonNegative(r, "Damage");
        s.HP = Positive(r, "HP");
        // Zero is fine for a melee unit; the stricter rule for ranged units follows once the type
        // has been examined.
        s.ProjectileSpeed = NonNegative(r, "ProjectileSpeed");
        s.Neutral = r.Get<bool>("Neutral", false);
        s.BodySprite = ReadSprite(r.Child("BodySprite"));
        s.ColoredSprite = ReadSprite(r.Child("ColoredSprite"));
        if (r.Has("WeaponSprite")) s.WeaponSprite = ReadSprite(r.Child("WeaponSprite"));
        if (r.Has("FireBreath")) s.FireBreath = ReadEffect(r.Child("FireBreath"));
        s.AttackAnimation = ReadCurve(r, "AttackAnimation");
        bool ranged =
            s.Type == SoldierType::Ballista || s.Type == SoldierType::Archer || s.Type == SoldierType::Mage;
        // Other types never have their Projectile field looked up, so they need not name one.
        if (ranged) {
            s.Projectile = LookUpProjectile(r, "Projectile", shots);
            if (!(s.ProjectileSpeed > 0)) r.Fail("ProjectileSpeed", "a ranged unit needs a speed above 0");
        }
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<BuildingSettings> LoadBuildingTemplates(const std::string& file, const std::string& projectiles) {
    auto shots = LoadProjectileTemplates(projectiles);
    auto json = data::LoadJson(file);
    Reader root(json, file);
    auto records = root.Array("Buildings");
    if (records.size() != BUILDING_TYPE_COUNT)
        root.Fail("Buildings", "expected " + std::to_string(BUILDING_TYPE_COUNT) + " records, one per type");
    std::vector<BuildingSettings> out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Reader& r = records[i];
        BuildingSettings b;
        auto type = BuildingTypeFromName(r.Get<std::string>("Type"));
        if (!type) r.Fail("Type", "unknown building type");
        // Same rule as for soldiers: the position in the file must equal the type number.
        if (ToInt(*type) != static_cast<int>(i))
            r.Fail("Type", "records must be in type order; expected " + std::string(BUILDING_TYPE_NAMES[i]));
        b.Type = *type;
        b.TemplateName = r.Get<std::string>("TemplateName");
        b.Price = r.Get<int>("Price");
        b.Food = r.Get<int>("Food");
        if (b.Price < 0) r.Fail("Price", "must not be negative");
        if (b.Food < 0) r.Fail("Food", "must not be negative");
        b.MaxHP = Positive(r, "MaxHP");
        b.Width = Positive(r, "Width");
        b.ColliderRadius = Positive(r, "ColliderRadius");
        b.GoldPerSec = NonNegative(r, "GoldPerSec");
        // This period and AttackSpeed below must be above 0 even for a building that earns no gold
        // or never shoots.
        b.GoldPerSecPeriod = Positive(r, "GoldPerSecPeriod");
        b.DetectionDistance = NonNegative(r, "DetectionDistance");
        b.Range = NonNegative(r, "Range");
        b.Damage = NonNegative(r, "Damage");
        b.ArrowSpeed = NonNegative(r, "ArrowSpeed");
        b.AttackSpeed = Positive(r, "AttackSpeed");
        b.FoodUpgrade = r.Get<int>("FoodUpgrade");
        b.DamageUpgrade = NonNegative(r, "DamageUpgrade");
        b.GoldUpgrade = NonNegative(r, "GoldUpgrade");
        b.HPUpgrade = NonNegative(r, "HPUpgrade");
        b.PricesUpgrade = r.Get<std::vector<int>>("PricesUpgrade");
        // The entry at index 0 pays for the step from level 0 to 1, and so on. The top level has
        // no further step, so the last slot is free for the repair price and the size equals the
        // number of levels.
        if (static_cast<int>(b.PricesUpgrade.size()) != BUILDING_LEVELS)
            r.Fail("PricesUpgrade", "needs " + std::to_string(BUILDING_LEVELS) +
                                        " entries: the upgrades to levels 1 to 3, then the repair price");
        for (int p : b.PricesUpgrade)
            if (p < 0) r.Fail("PricesUpgrade", "prices must not be negative");
        b.BuildingSprite = ReadSprite(r.Child("BuildingSprite"));
        b.UpgradeInfoImage = r.Get<std::string>("UpgradeInfoImage", std::string());
        b.UpgradeSpriteName = r.Get<std::vector<std::string>>("UpgradeSpriteName");
        // PricesUpgrade has already been checked, so this also ties the picture count to
        // BUILDING_LEVELS.
        if (b.UpgradeSpriteName.size() != b.PricesUpgrade.size())
            r.Fail("UpgradeSpriteName", "needs one picture per level (as many as PricesUpgrade)");
        // Archers, Arrows and Feathers are parallel lists: index i in each belongs to the same
        // shooter, so every pass must append to all three.
        for (const Reader& a : r.Array("Archers")) {
            b.Archers.push_back(ReadSprite(a.Child("Shooter")));
            b.Arrows.push_back(LookUpProjectile(a, "Arrow", shots));
            // A shooter without a feather still gets a default part with an empty sprite name,
            // which keeps the indexes aligned.
            b.Feathers.push_back(a.Has("Feather") ? ReadSprite(a.Child("Feather")) : SpritePart{});
        }
        // These checks come after the loop because they need the filled shooter list. With Damage
        // 0 both the shooters and the arrow speed may be missing or zero respectively.
        if (b.Damage > 0 && b.Archers.empty()) r.Fail("Archers", "a building with Damage needs a shooter");
        if (b.Damage > 0 && !(b.ArrowSpeed > 0))
            r.Fail("ArrowSpeed", "a shooting building needs a speed above 0");
        out.push_back(std::move(b));
    }
    return out;
}

}  // namespace kravo
