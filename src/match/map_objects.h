#pragma once
// Objects of the generated map: gold-ore deposits and scenery (props) and coins.
//
// ---- Needs of units ----
// A soldier that enters a trigger tagged "Coin" reads Coin::Value, calls Coin::Hide() and credits
// its lord. Gold-ore deposits are props named "E_Mine" on the "Props" layer.
#include <memory>
#include <string>

#include "platform/object.h"
#include "platform/physics.h"
#include "units/sprite_part.h"

namespace kravo {

namespace data {
class Reader;
}

struct PropTemplate {
    std::string Name;  // object name; deposits start with "E_Mine"
    SpritePart Sprite;
    float Radius = 1;
    bool IsTrigger = false;      // walked through (bushes, slabs): never blocks a building site
    bool BlocksSoldiers = true;  // solid for soldiers (trees, rocks); deposits are not
};

struct CoinTemplate {
    std::string Name = "Coin";
    SpritePart Sprite;
    float Radius = 0.5f;
    float RespawnTime = 20;
    int Value = 5;
};

struct MapTemplates {
    PropTemplate Mine, Tree, Rock, Bush, Slab;
    CoinTemplate Coin;
    static MapTemplates Load(const data::Reader& r);
};

class Prop : public Object {
public:
    static Prop* Create(const PropTemplate& t, Vec2 position, Object* parent);
    SpritePart Sprite;
    Collider* GetCollider() const { return mCollider.get(); }

private:
    std::unique_ptr<Collider> mCollider;
};

class Coin : public Object {
public:
    static Coin* Create(const CoinTemplate& t, Vec2 position, Object* parent);

    SpritePart Sprite;
    float RespawnTime = 20;
    int Value = 5;

    // Collected: trigger and picture off; outside the tutorial it comes back after RespawnTime.
    void Hide();
    void Show();
    bool IsShown() const { return Sprite.Visible; }
    Collider* GetCollider() const { return mCollider.get(); }

private:
    std::unique_ptr<Collider> mCollider;
};

}  // namespace kravo
