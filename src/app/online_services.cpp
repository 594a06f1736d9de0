#include "app/online_services.h"

#include <cstdlib>
#include <string>

#include "app/options.h"
#include "app/service_launcher.h"
#include "backend/back_end.h"
#include "backend/back_end_setup.h"
#include "backend/cloud.h"
#include "backend/social.h"
#include "backend/xtra_life_server.h"
#include "online/app_paused.h"
#include "online/game_profile_links.h"
#include "online/matchmaking.h"
#include "platform/context.h"
#include "platform/log.h"
#include "platform/net/room_client.h"
#include "profile/account.h"
#include "server/embedded/embedded_services.h"

namespace kravo::app {

namespace {
constexpr std::uint16_t TABLE_PORT = 5055;  // the port data/net/regions.json names

// The profile's first connection waits while an offline match holds the only room client.
class DesktopProfileLinks final : public GameProfileLinks {
public:
    explicit DesktopProfileLinks(const OnlineServices& online) : mOnline(&online) {}
    void ConnectToMaster(const std::optional<std::string>& region) override {
        if (!mOnline->Suspended()) GameProfileLinks::ConnectToMaster(region);
    }

private:
    const OnlineServices* mOnline;
};
}  // namespace

OnlineServices::OnlineServices() = default;

OnlineServices::~OnlineServices() {
    if (mServices) mServices->Stop();
}

bool OnlineServices::Disabled(const AppOptions& options) {
    if (options.NoServices) return true;
    const char* v = std::getenv("KRAVO_NO_SERVICES");
    return v && *v && std::string(v) != "0";
}

void OnlineServices::Start(ClientContext& ctx, std::vector<Ref<Object>>& lasting, bool connectNow) {
    ContextScope scope(ctx);
    mConfig = std::make_unique<EmbeddedServicesConfig>(EmbeddedServicesConfig::FromEnvironment(ctx.GetDevice().DataFolder()));
    const EmbeddedServicesConfig& config = *mConfig;
    mServices = std::make_unique<EmbeddedServices>();
    EnsureServices();
    // The region table names the default port; a moved embedded service is reached directly.
    if (!config.ExternalRooms && config.RoomsPort != TABLE_PORT) {
        mRoomsHost = config.Bind;
        mRoomsPort = config.RoomsPort;
    }
    const std::string url = mServices->BackendUrl();
    log::Info("backend at {}", url.empty() ? std::string("(none)") : url);
    if (!url.empty()) {
        BackEndObjects objects = SpawnBackEnd(ctx, url);
        for (Object* o : {static_cast<Object*>(objects.Host), static_cast<Object*>(objects.Server),
                          static_cast<Object*>(objects.Google), static_cast<Object*>(objects.Social),
                          static_cast<Object*>(objects.Channel)})
            if (o) lasting.emplace_back(o);
    }
    // The account panel's model: name, gems, gamer id and sign-in; it listens to the backend.
    if (BackEnd::Get()) mAccount = Ref<Object>(ctx.GetScene().Spawn<Account>());
    if (Object* a = mAccount.Get()) lasting.emplace_back(a);
    ctx.Own<ProfileLinks>(std::make_unique<DesktopProfileLinks>(*this));
    lasting.emplace_back(ctx.GetScene().Spawn<AppPaused>());
    if (connectNow)
        mRoom = std::make_unique<RoomClient>(ctx);
    else
        mSuspended = true;
}

void OnlineServices::EnsureServices() {
    if (!mConfig || !mServices) return;
    // The services live in a background process of their own, so this window may quit while
    // another plays on; when that cannot start they run inside this process as before.
    if (!mConfig->ExternalRooms && mConfig->BackendUrl.empty() && !mServices->RunsRooms()) {
        const LaunchResult launched = EnsureBackgroundServices(*mConfig);
        log::Info("background services: {}", launched.Note);
    }
    mServices->Start(*mConfig);
}

Account* OnlineServices::AccountPanel() const {
    return static_cast<Account*>(mAccount.Get());
}

void OnlineServices::Configure() {
    Matchmaking* mm = Matchmaking::Get();
    if (!mm) return;
    mMatchmaker = Ref<Object>(mm);
    if (mRoomsPort != 0) {
        mm->ServerHost = mRoomsHost;
        mm->ServerPort = mRoomsPort;
    }
}

void OnlineServices::Suspend(ClientContext& ctx) {
    if (mSuspended) return;
    ContextScope scope(ctx);
    mSuspended = true;
    if (mRoom && mRoom->IsConnected()) mRoom->Disconnect();
    // The matchmaker goes first, so it lets go of the room client's events while they exist.
    if (Object* mm = mMatchmaker.Get()) ctx.GetScene().Destroy(mm);
    ctx.GetScene().EndFrame();
    mMatchmaker = nullptr;
    mRoom.reset();
}

void OnlineServices::Resume(ClientContext& ctx, std::vector<Ref<Object>>& lasting) {
    if (!mSuspended) return;
    ContextScope scope(ctx);
    mSuspended = false;
    EnsureServices();
    mRoom = std::make_unique<RoomClient>(ctx);
    Matchmaking* mm = Matchmaking::Get();
    if (!mm) mm = ctx.GetScene().Spawn<Matchmaking>();
    lasting.emplace_back(mm);
    Configure();
    mm->IsOffline = false;
    mm->IsSandbox = false;
    mm->IsTutorial = false;
    // A new matchmaker hears of logins from now on; this one happened before.
    if (auto* backend = BackEnd::Get()) mm->Menu.GamerId.Value = backend->GamerId;
    mm->ShowMainMenu();
    mm->Connect();
}

void OnlineServices::Stop(ClientContext& ctx) {
    {
        ContextScope scope(ctx);
        if (mRoom && mRoom->IsConnected()) mRoom->Disconnect();
        if (Object* mm = mMatchmaker.Get()) ctx.GetScene().Destroy(mm);
        ctx.GetScene().EndFrame();
        mMatchmaker = nullptr;
        mRoom.reset();
    }
    if (mServices) mServices->Stop();
    mServices.reset();
}

}  // namespace kravo::app
