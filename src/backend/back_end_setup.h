#pragma once
// The backend objects of one game client, created in the order the game needs them: the service
// host, the backend client (before the profile, which connects from its start step), the sign-in
// clients and the featured channel, and the profile side the client reads.
#include <string>

namespace kravo {

class ClientContext;
class CloudHost;
class XtraLifeServer;
class GooglePlayServices;
class Login;
class Youtuber;

struct BackEndObjects {
    CloudHost* Host = nullptr;
    XtraLifeServer* Server = nullptr;
    GooglePlayServices* Google = nullptr;
    Login* Social = nullptr;
    Youtuber* Channel = nullptr;
};

// url: the backend's base address, e.g. "http://127.0.0.1:7350".
BackEndObjects SpawnBackEnd(ClientContext& ctx, const std::string& url);

}  // namespace kravo
