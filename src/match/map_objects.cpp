/*
 * Reads the templates for map objects from data and spawns props and coins from them. Load checks
 * values as it reads, and the Create functions copy a template into a new scene object and give it
 * a static circle collider when a physics world exists. A coin is never removed on pickup here:
 * Hide and Show switch the same object off and on.
 */
#include "match/map_objects.h"

#include "online/matchmaking.h"
#include "platform/context.h"
#include "platform/data.h"

namespace kravo {

namespace {
SpritePart ReadSprite(const data::Reader& r) {
    SpritePart s;
    s.Sprite = r.Get<std::string>("Sprite");
    // A sprite without these two fields is drawn at its natural size in order 0.
    s.Scale = r.Get<float>("Scale", 1.0f);
    s.Order = r.Get<int>("Order", 0);
    return s;
}

PropTemplate ReadProp(const data::Reader& parent, const std::string& field) {
    data::Reader r = parent.Child(field);
    PropTemplate t;
    t.Name = r.Get<std::string>("Name");
    // The sprite's fields sit beside the prop's own in the same data object, not in a nested one.
    t.Sprite = ReadSprite(r);
    t.Radius = r.Get<float>("Radius");
    t.IsTrigger = r.Get<bool>("IsTrigger");
    t.BlocksSoldiers = r.Get<bool>("BlocksSoldiers");
    if (t.Radius <= 0) r.Fail("Radius", "must be above 0");
    return t;
}
}  // namespace

MapTemplates MapTemplates::Load(const data::Reader& r) {
    MapTemplates m;
    m.Mine = ReadProp(r, "Mine");
    // A find at position 0 means the name begins with the prefix: "E_Mine2" passes, while "Mine"
    // and "Big_E_Mine" fail.
    if (m.Mine.Name.rfind("E_Mine", 0) != 0)
        r.Fail("Mine.Name", "a gold-ore deposit's name must start with E_Mine");
    m.Tree = ReadProp(r, "Tree");
    m.Rock = ReadProp(r, "Rock");
    m.Bush = ReadProp(r, "Bush");
    m.Slab = ReadProp(r, "Slab");
    data::Reader c = r.Child("Coin");
    m.Coin.Sprite = ReadSprite(c);
    m.Coin.Radius = c.Get<float>("Radius");
    m.Coin.RespawnTime = c.Get<float>("RespawnTime");
    m.Coin.Value = c.Get<int>("Value");
    if (m.Coin.RespawnTime < 0) c.Fail("RespawnTime", "must not be negative");
    return m;
}

Prop* Prop::Create(const PropTemplate& t, Vec2 position, Object* parent) {
    Prop* p = CurrentScene().Spawn<Prop>();
    p->Name = t.Name;
    p->Tag = "Props";
    p->Position = position;
    p->Sprite = t.Sprite;
    if (parent) p->SetParent(parent);
    // Without a physics world the prop still exists and is drawn, but has no collider.
    if (auto* physics = PhysicsWorld::Get()) {
        ColliderDef def;
        def.Kind = BodyKind::Static;
        def.Radius = t.Radius;
        def.Layer = Layer::Props;
        def.IsTrigger = t.IsTrigger;
        // Deposits and decoration are seen by the building-site check but do not stop soldiers.
        def.CollidesWith = t.BlocksSoldiers ? ALL_LAYERS : (Layer::Buildings | Layer::Props);
        p->mCollider = physics->CreateCircle(*p, def);
    }
    return p;
}

Coin* Coin::Create(const CoinTemplate& t, Vec2 position, Object* parent) {
    Coin* c = CurrentScene().Spawn<Coin>();
    c->Name = t.Name;
    c->Tag = "Coin";
    c->Position = position;
    c->Sprite = t.Sprite;
    c->RespawnTime = t.RespawnTime;
    c->Value = t.Value;
    if (parent) c->SetParent(parent);
    if (auto* physics = PhysicsWorld::Get()) {
        ColliderDef def;
        def.Kind = BodyKind::Static;
        def.Radius = t.Radius;
        def.Layer = Layer::Coins;
        // Coins are triggers regardless of their data, so they report contact without blocking
        // movement.
        def.IsTrigger = true;
        def.Tag = "Coin";
        c->mCollider = physics->CreateCircle(*c, def);
    }
    return c;
}

void Coin::Hide() {
    // A coin already hidden is left alone, so two touches in a row cannot schedule two returns.
    if (!Sprite.Visible) return;
    // Disabled along with the sprite so that an invisible coin cannot be collected. The check
    // covers coins made without physics.
    if (mCollider) mCollider->SetEnabled(false);
    Sprite.Visible = false;
    auto* mm = Matchmaking::Get();
    // In the tutorial no return is scheduled, so a collected coin stays hidden unless Show is
    // called.
    if (!(mm && mm->IsTutorial)) Invoke([this]() { Show(); }, RespawnTime);
}

void Coin::Show() {
    if (mCollider) mCollider->SetEnabled(true);
    Sprite.Visible = true;
}

}  // namespace kravo
