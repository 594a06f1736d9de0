// kravo-bot: headless game clients.
#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
    CLI::App app{"kravo-bot: headless game clients"};
    CLI11_PARSE(app, argc, argv);
    std::puts("kravo-bot: nothing to run yet; see --help");
    return 0;
}
