#pragma once
// Unit and building templates from data/units/: soldiers.json (one record per SoldierType, in type
// order), buildings.json (one per BuildingType) and projectiles.json (shots the templates name).
// A missing file, field or a record out of order throws data::DataError naming file and field.
#include <map>
#include <string>
#include <vector>

#include "units/building.h"
#include "units/soldier.h"

namespace kravo {

using ProjectileCatalogue = std::map<std::string, ProjectileTemplate>;

ProjectileCatalogue LoadProjectileTemplates(const std::string& file = "units/projectiles.json");
std::vector<SoldierSettings> LoadSoldierTemplates(const std::string& file = "units/soldiers.json",
                                                  const std::string& projectiles = "units/projectiles.json");
std::vector<BuildingSettings> LoadBuildingTemplates(
    const std::string& file = "units/buildings.json",
    const std::string& projectiles = "units/projectiles.json");

}  // namespace kravo
