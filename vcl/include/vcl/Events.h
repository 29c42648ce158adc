#pragma once

#include <functional>

class QObject;

namespace vcl {

// An event handler; Sender is the object that raised the event.
using TNotifyEvent = std::function<void(QObject* Sender)>;

// Runs a control's event handler, if it has one, as the platform's message
// dispatch does. An exception leaving the handler is caught right here and
// shown by the application, so it never unwinds a Qt frame: the handler is
// called directly from this frame, not through a signal. Not inline, so that
// the frame is there to be found on the stack.
void callHandler(QObject* Sender, const TNotifyEvent& handler);

} // namespace vcl
