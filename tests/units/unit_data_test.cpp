/*
 * Checks the unit data loaders in two ways: the shipped files must give complete, ordered
 * templates, and damaged copies must fail with an error that names the file and the field. For the
 * second part a fixture copies the shipped files to a scratch folder and points the data root
 * there. Each case then swaps one piece of text and runs a loader that reads the damaged copy.
 */
#include "units/unit_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/data.h"

using namespace kravo;

TEST(UnitData, ShippedTemplatesHaveEveryTypeInOrderWithTheirShots) {
    auto soldiers = LoadSoldierTemplates();
    ASSERT_EQ(soldiers.size(), static_cast<std::size_t>(SOLDIER_TYPE_COUNT));
    // Position must equal the type's number, because templates are looked up by ToInt(type), as
    // the lines below do.
    for (int i = 0; i < SOLDIER_TYPE_COUNT; ++i) EXPECT_EQ(ToInt(soldiers[i].Type), i);
    EXPECT_EQ(soldiers[ToInt(SoldierType::Archer)].Projectile.Kind, ProjectileKind::Arrow);
    EXPECT_EQ(soldiers[ToInt(SoldierType::Mage)].Projectile.Kind, ProjectileKind::EnergyBall);
    auto buildings = LoadBuildingTemplates();
    ASSERT_EQ(buildings.size(), static_cast<std::size_t>(BUILDING_TYPE_COUNT));
    for (const auto& b : buildings) {
        EXPECT_EQ(b.Archers.size(), b.Arrows.size());
        EXPECT_EQ(b.UpgradeSpriteName.size(), b.PricesUpgrade.size());
    }
    // Several shooters fire arrows, a single one an energy ball.
    EXPECT_EQ(buildings[ToInt(BuildingType::Castle)].Arrows[0].Kind, ProjectileKind::Arrow);
    EXPECT_EQ(buildings[ToInt(BuildingType::MageTower)].Arrows.size(), 1u);
    EXPECT_EQ(buildings[ToInt(BuildingType::MageTower)].Arrows[0].Kind, ProjectileKind::EnergyBall);
}

namespace {

// Copies the shipped unit data into a scratch folder with one file replaced by a broken text.
class BrokenUnitData : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be read before Fresh moves the root, since Fresh and TearDown both go back to this
        // path.
        mShipped = data::Root();
        Fresh();
    }
    // A fresh copy of the shipped files, read from the scratch folder.
    void Fresh() {
        data::SetRoot(mShipped);
        mFolder = std::filesystem::temp_directory_path() / "kravo-broken-unit-data";
        // copy_file without options fails on an existing target, so the previous case's files have
        // to go first.
        std::filesystem::remove_all(mFolder);
        std::filesystem::create_directories(mFolder / "units");
        for (const char* f : {"soldiers.json", "buildings.json", "projectiles.json"})
            std::filesystem::copy_file(mShipped / "units" / f, mFolder / "units" / f);
        data::SetRoot(mFolder);
    }
    void TearDown() override {
        data::SetRoot(mShipped);
        std::filesystem::remove_all(mFolder);
    }
    // Changes only the first match. When the text is absent, the ASSERT ends this function but not
    // the calling test, and the file stays as it was.
    void Replace(const std::string& file, const std::string& from, const std::string& to) {
        auto path = mFolder / "units" / file;
        std::string text = data::LoadText("units/" + file);
        auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        // The temporary stream closes at the end of this statement, so the new text is on disk
        // before a loader opens it.
        std::ofstream(path, std::ios::trunc) << text;
    }
    std::string ErrorOf(void (*load)()) {
        try {
            load();
        } catch (const data::DataError& e) {
            return e.what();
        }
        return "";
    }

    std::filesystem::path mShipped, mFolder;
};

// Drops the returned templates so that the loader fits the void (*)() that ErrorOf takes.
void LoadSoldiers() {
    LoadSoldierTemplates();
}
void LoadBuildings() {
    LoadBuildingTemplates();
}

}  // namespace

TEST_F(BrokenUnitData, ErrorsNameTheFileAndTheField) {
    // The from text must match the shipped JSON to the space, and its first match must sit in the
    // entry that expect names: the first "HP": 40, has to belong to Soldiers[8], the ninth
    // soldier.
    struct Case {
        const char* file;
        const char* from;
        const char* to;
        void (*load)();
        const char* expect;
    } cases[] = {
        {"soldiers.json", "\"Type\": \"Ballista\"", "\"Type\": \"Giant\"", LoadSoldiers, "Soldiers[1].Type"},
        {"soldiers.json", "\"Projectile\": \"Arrow\"", "\"Projectile\": \"Pebble\"", LoadSoldiers,
         "unknown projectile 'Pebble'"},
        {"soldiers.json", "\"HP\": 40,", "\"HP\": \"lots\",", LoadSoldiers, "Soldiers[8].HP"},
        {"buildings.json", "\"PricesUpgrade\": [90, 140, 200, 60]", "\"PricesUpgrade\": [90, 140, 60]",
         LoadBuildings, "Buildings[0].PricesUpgrade': needs 4 entries"},
        {"buildings.json", "\"Village_2\", \"Village_3\"]", "\"Village_2\"]", LoadBuildings,
         "UpgradeSpriteName"},
        {"buildings.json", "\"AttackSpeed\": 3", "\"AttackSpeed\": 0", LoadBuildings,
         "Buildings[1].AttackSpeed"},
        {"projectiles.json", "\"Kind\": \"EnergyBall\", \"Radius\": 1.4",
         "\"Kind\": \"Rock\", \"Radius\": 1.4", LoadSoldiers, "Projectiles.MageBall.Kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expect);
        // Starts from intact files each time, so one case's damage cannot cause the next case's
        // error.
        Fresh();
        Replace(c.file, c.from, c.to);
        std::string error = ErrorOf(c.load);
        EXPECT_NE(error.find(c.file), std::string::npos) << error;
        EXPECT_NE(error.find(c.expect), std::string::npos) << error;
    }
}
