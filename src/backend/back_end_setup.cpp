/*
 * Spawns the backend objects into one client's scene while that client is the current context, and
 * returns plain pointers to them.
 */
#include "backend/back_end_setup.h"

#include "backend/cloud.h"
#include "backend/player_data_profile.h"
#include "backend/social.h"
#include "backend/xtra_life_server.h"
#include "platform/context.h"

namespace kravo {

BackEndObjects SpawnBackEnd(ClientContext& ctx, const std::string& url) {
    ContextScope scope(ctx);
    auto& scene = ctx.GetScene();
    BackEndObjects o;
    // A profile registered beforehand is kept; the default one goes in only when none is found.
    if (!ctx.Find<BackEndProfile>()) InstallPlayerDataProfile(ctx);
    o.Host = scene.Spawn<CloudHost>(url);
    o.Server = scene.Spawn<XtraLifeServer>();
    o.Google = scene.Spawn<GooglePlayServices>();
    o.Social = scene.Spawn<Login>();
    o.Channel = scene.Spawn<Youtuber>();
    return o;
}

}  // namespace kravo
