// kravo-rooms: the room service.
#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
    CLI::App app{"kravo-rooms: the room service"};
    CLI11_PARSE(app, argc, argv);
    std::puts("kravo-rooms: nothing to run yet; see --help");
    return 0;
}
