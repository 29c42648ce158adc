#pragma once

namespace vcl {

// Gives the controls of this layer the roles, names, states and actions an
// accessibility client expects. The application object installs it.
void installAccessibility();

} // namespace vcl
