#include "shell/app_main.hpp"
#include "web_client_assets.hpp"

int main() { duskhaven::shell::app_main(duskhaven::context::web_client_assets()); }
