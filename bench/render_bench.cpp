// Drawing a running match at 1280x720 with SDL's software renderer (what a machine without a GPU,
// or Xvfb, gets): the map, every object, names and bars, the minimap. The match is an offline one
// played for a simulated minute first so armies and buildings stand on the map.
#if KRAVO_BENCH_RENDER
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_sdlrenderer.h>

#include <memory>

#include "app/match_view.h"
#include "app/sprite_atlas.h"
#include "app/world_renderer.h"
#include "match/game.h"
#include "match/game_camera.h"
#include "platform/context.h"
#include "tools/bot/offline_match.h"

namespace {

using namespace kravo;

struct RenderRig {
    static constexpr int W = 1280, H = 720;
    std::unique_ptr<bot::OfflineMatch> match;
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    app::SpriteAtlas atlas;
    app::MatchView view;

    RenderRig() {
        bot::OfflineMatchOptions o;
        o.Seed = 7;
        o.Seconds = 120;
        match = std::make_unique<bot::OfflineMatch>(o);
        for (int i = 0; i < 60 * 60 && match->Step(); ++i) {
        }
        surface = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGBA32);
        renderer = SDL_CreateSoftwareRenderer(surface);
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
        atlas.AddBuiltIns();
        atlas.Build();
        atlas.Upload(renderer);
        ImGui::CreateContext();
        ImGui::GetIO().DisplaySize = {static_cast<float>(W), static_cast<float>(H)};
        ImGui::GetIO().IniFilename = nullptr;
        ImGui_ImplSDLRenderer_Init(renderer);
        ContextScope scope(match->Context());
        followSize = GameCamera::Get()->OrthographicSize;
    }
    float followSize = 0;
    ~RenderRig() {
        ImGui_ImplSDLRenderer_Shutdown();
        ImGui::DestroyContext();
        atlas.Release();
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);
    }

    // One frame as the game draws it; returns the number of scene objects.
    std::size_t Frame(float cameraSize) {
        ContextScope scope(match->Context());
        GameCamera* cam = GameCamera::Get();
        cam->ScreenWidth = W;
        cam->ScreenHeight = H;
        cam->OrthographicSize = cameraSize > 0 ? cameraSize : followSize;
        ImGui_ImplSDLRenderer_NewFrame();
        ImGui::NewFrame();
        SDL_SetRenderDrawColor(renderer, 18, 32, 22, 255);
        SDL_RenderClear(renderer);
        app::WorldRenderer world(renderer, atlas);
        world.GetView().ScreenWidth = W;
        world.GetView().ScreenHeight = H;
        view.DrawWorld(world, match->GetGame(), *cam, match->SimSeconds());
        world.Flush();
        view.DrawLabels(W, H);
        app::MatchView::DrawMinimap(match->GetGame(), *cam, W - 182, H - 290, 170);
        ImGui::Render();
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
        SDL_RenderPresent(renderer);
        return match->Context().GetScene().Count();
    }
};

RenderRig& Rig() {
    static RenderRig rig;
    return rig;
}

// The camera as the match sets it (following the local lord), and a wide view of about 60 x 107
// world units, many times more objects.
void BM_RenderMatchFrame(benchmark::State& state) {
    RenderRig& rig = Rig();
    const float size = static_cast<float>(state.range(0));
    std::size_t objects = 0;
    for (auto _ : state) objects = rig.Frame(size);
    state.counters["scene_objects"] = static_cast<double>(objects);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderMatchFrame)->Arg(0)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
#endif
