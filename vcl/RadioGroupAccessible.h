#pragma once

namespace vcl {

// Puts the layer's answers for radio groups (set, position), for the
// checkable state of its buttons and for positions on a scaled screen in
// front of Qt's accessibility bridge.
void installGroupMembership();

} // namespace vcl
