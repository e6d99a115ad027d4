// Everything the window delivers to the program goes through DispatchUiEvent, which keeps the
// handlers apart while one of them lets the event loop run:
// - a timer tick never starts while an earlier tick of the same timer is still running;
// - a second "Connect" during a "Connect" is ignored; a "DisConnect" during a "Connect" is
//   taken once that "Connect" has ended;
// - a close that arrives inside a handler is taken once the outermost handler has returned,
//   and no new handler starts once a close is pending.
#pragma once

namespace tolmar {

enum class UiEvent { ConnectClick, DisconnectClick, HardwareClick, Timer1Tick, Timer2Tick, Close };

// Returns false only for Close when the close has been deferred; the window then stays open
// until the program calls Window::Destroy.
bool DispatchUiEvent(UiEvent event);
void ResetDispatch();

// The handlers themselves (what DispatchUiEvent calls).
void Form_Load();
void Form_Unload();
void btConn_Click();      // panels/discovery
void btDisc_Click();      // panels/discovery
void btHardware_Click();  // app
void Timer1_Timer();      // panels/ap
void Timer2_Timer();      // panels/radio

// The start-up procedure: builds the link's tables, opens the link, titles and shows the window.
void General_Main();

}  // namespace tolmar
