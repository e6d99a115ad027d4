#include "app/app_state.h"
#include "app/events.h"
#include "simlink/simlink.h"

namespace tolmar {

namespace {

// Touching the window loads it first, as the form does on its first use.
Window& LoadedWindow() {
    MainForm& form = frmMain();
    if (!form.loaded) Form_Load();
    return *form.window;
}

}  // namespace

void General_Main() {
    AppState& app = App();
    for (std::size_t i = 0; i < app.ResultText.size(); ++i) app.ResultText[i] = kResultTexts[i];
    for (std::size_t i = 0; i < app.SimNames.size(); ++i) app.SimNames[i] = kSimNames[i];

    ResetLink();
    std::int32_t result = 0;
    if (OpenLink(0, result)) {
        app.SimName = SimFamilyName(Link().ServerVersion);
        Window& window = LoadedWindow();
        window.SetCaption(VersionTitle() + " - On " + app.SimName);
    } else {
        // Reading the caption loads the window; it is still the design caption then.
        Window& window = LoadedWindow();
        const std::size_t code = static_cast<std::size_t>(result);
        const std::string message = code < app.ResultText.size() ? app.ResultText[code] : "";
        window.SetCaption(window.Caption() + message);
    }
    LoadedWindow().Show();
}

}  // namespace tolmar
