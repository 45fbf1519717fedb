#include "shell/app_main.hpp"
#include "web_client_assets.hpp"

// DUSKHAVEN_BUILT_PROGRAM: where the build writes this program (see duskhaven_add_program).
int main() {
  duskhaven::shell::app_main(duskhaven::context::web_client_assets(), DUSKHAVEN_BUILT_PROGRAM);
}
