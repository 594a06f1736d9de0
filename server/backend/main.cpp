// kravo-backend: the game backend.
#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
    CLI::App app{"kravo-backend: the game backend"};
    CLI11_PARSE(app, argc, argv);
    std::puts("kravo-backend: nothing to run yet; see --help");
    return 0;
}
