/*
 * Routes every window event through one global DispatchState: DispatchUiEvent checks the close
 * flags and the per-event running flags, RunHandler calls the matching handler, and CloseNow
 * unloads the form and destroys the window. Handlers can re-enter the dispatcher while they yield
 * to the event loop. So depth counts nested handlers, and the pending flags hold a close or a
 * DisConnect until the right handler has returned. ResetDispatch clears all of it between runs in
 * one process.
 */
#include "app/events.h"

#include "app/app_state.h"

namespace tolmar {

namespace {

struct DispatchState {
    int depth = 0;  // handlers running, nested ones included
    // One flag per event except Close, indexed by the enum value; a Close returns before any slot
    // is looked up.
    bool running[5] = {};
    bool disconnectPending = false;
    bool closePending = false;
    bool closed = false;
};

DispatchState gDispatch;

int Slot(UiEvent event) {
    return static_cast<int>(event);
}

void RunHandler(UiEvent event) {
    switch (event) {
        case UiEvent::ConnectClick:
            btConn_Click();
            break;
        case UiEvent::DisconnectClick:
            btDisc_Click();
            break;
        case UiEvent::HardwareClick:
            btHardware_Click();
            break;
        case UiEvent::Timer1Tick:
            Timer1_Timer();
            break;
        case UiEvent::Timer2Tick:
            Timer2_Timer();
            break;
        case UiEvent::Close:
            break;
    }
}

void CloseNow() {
    DispatchState& d = gDispatch;
    d.closed = true;
    d.closePending = false;
    Form_Unload();
    frmMain().window->Destroy();
}

}  // namespace

void ResetDispatch() {
    gDispatch = DispatchState{};
}

bool DispatchUiEvent(UiEvent event) {
    DispatchState& d = gDispatch;
    if (d.closed) return true;
    if (event == UiEvent::Close) {
        if (d.depth > 0) {
            d.closePending = true;
            return false;
        }
        CloseNow();
        return true;
    }
    if (d.closePending) return true;

    bool& running = d.running[Slot(event)];
    if (running) return true;  // the same handler is already on the stack
    if (event == UiEvent::DisconnectClick && d.running[Slot(UiEvent::ConnectClick)]) {
        d.disconnectPending = true;
        return true;
    }

    running = true;
    ++d.depth;
    RunHandler(event);
    // The deferred DisConnect runs while depth still counts this handler, so a close that came in
    // the meantime waits for it too.
    if (event == UiEvent::ConnectClick && d.disconnectPending) {
        d.disconnectPending = false;
        d.running[Slot(UiEvent::DisconnectClick)] = true;
        btDisc_Click();
        d.running[Slot(UiEvent::DisconnectClick)] = false;
    }
    --d.depth;
    running = false;

    if (d.depth == 0 && d.closePending) CloseNow();
    return true;
}

}  // namespace tolmar
