#pragma once
// The client's online side on the desktop: the embedded room service and backend (or the ones
// another instance already runs), the backend client objects, the profile's links into the match
// and the matchmaker's room client. Offline matches run with the online side suspended: they bring
// their own local room, and the home menu resumes the connection on return.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/object.h"

namespace kravo {
class Account;
class ClientContext;
class EmbeddedServices;
struct EmbeddedServicesConfig;
class RoomClient;
}  // namespace kravo

namespace kravo::app {

struct AppOptions;

class OnlineServices {
public:
    OnlineServices();
    ~OnlineServices();
    OnlineServices(const OnlineServices&) = delete;
    OnlineServices& operator=(const OnlineServices&) = delete;

    // --no-services, or KRAVO_NO_SERVICES set to anything but "0": the game stays fully offline.
    static bool Disabled(const AppOptions& options);

    // Before the profile exists: starts the services, spawns the backend client objects (they go
    // into lasting), registers the profile links and the focus watcher. With connectNow false (an
    // offline match straight away) the room client waits for Resume.
    void Start(ClientContext& ctx, std::vector<Ref<Object>>& lasting, bool connectNow);
    // After the matchmaker exists: points it at the embedded room service when its port moved.
    void Configure();
    // Before an offline match: the matchmaker and its room client go, so the match's own local
    // room is the only one.
    void Suspend(ClientContext& ctx);
    bool Suspended() const { return mSuspended; }
    // The account panel (null without a backend).
    Account* AccountPanel() const;
    // Back on the home menu: a new room client and matchmaker, connected to the stored region.
    void Resume(ClientContext& ctx, std::vector<Ref<Object>>& lasting);
    // Shutdown: the room client leaves, then the embedded services stop.
    void Stop(ClientContext& ctx);

private:
    // Makes sure the machine's services run (launching the background ones when they are gone, as
    // after an offline match longer than their idle time), else runs them in this process.
    void EnsureServices();
    std::unique_ptr<EmbeddedServicesConfig> mConfig;
    std::unique_ptr<EmbeddedServices> mServices;
    std::unique_ptr<RoomClient> mRoom;
    Ref<Object> mMatchmaker;
    Ref<Object> mAccount;
    std::string mRoomsHost;
    std::uint16_t mRoomsPort = 0;  // 0: the region table's address
    bool mSuspended = false;
};

}  // namespace kravo::app
