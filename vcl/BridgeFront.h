#pragma once

namespace vcl {

// Gives the controls of this layer the roles, names, states and actions an
// accessibility client expects, and puts the object that answers what Qt's
// bridge cannot say in front of that bridge. The application object installs it.
void installAccessibility();

} // namespace vcl
