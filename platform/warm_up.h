#pragma once

// Set-up that libraries do slowly on first use, started on threads of its own at the very
// start of the program so that it overlaps the toolkit's own set-up instead of following it on
// the critical path: fontconfig's configuration (no font can be added before it), OpenSSL's
// providers (the store's worker fetches its cipher first thing), and the session bus
// connection (the accessibility bridge blocks the UI thread on it when the event loop starts;
// the tray and the toasts use it later). Nothing on Windows, and nothing waits when it never
// started.
namespace WarmUp {

// First thing in main(), before the application object.
void start();
// Once the application object exists.
void startSessionBus();
// Before the first font is added: the configuration is then read once, not twice at the same time.
void waitForFonts();
// Before the application object goes.
void finish();

} // namespace WarmUp
