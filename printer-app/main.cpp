// ostrel-printer-app: an IPP Everywhere printer application for the printer
// models installed under the printers root, on PAPPL's standard main loop.
#include <signal.h>

#include <string_view>

#include "app_context.h"
#include "model_files.h"

int main(int argc, char* argv[]) {
  // A filter that ends early must not end the server with its pipe.
  ::signal(SIGPIPE, SIG_IGN);
  printer_app::AppContext app(PrintersRoot());
  app.serving = argc > 1 && std::string_view(argv[1]) == "server";
  return papplMainloop(argc, argv, OSTREL_APP_VERSION, nullptr, static_cast<int>(app.drivers().size()),
                       app.drivers().data(), printer_app::AutoAddCallback, printer_app::DriverCallback,
                       nullptr, nullptr, printer_app::CreateSystem, nullptr, &app);
}
