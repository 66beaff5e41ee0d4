#pragma once

#include <QString>

// Where the program's parts lie. An installation spreads them over bin/, libexec/kelmar,
// the library folder and share/kelmar; the build tree keeps them all beside the controller.
// Each lookup takes the installed folder when it exists and the executable's folder otherwise.
namespace kelmar {

// The same lookups from an explicit executable folder.
QString helperFolderFor(const QString& executableFolder);
QString dataFolderFor(const QString& executableFolder);
QString libraryFolderFor(const QString& executableFolder);
// From a helper program's folder back to the controller's (libexec/kelmar to bin).
QString controllerFolderFor(const QString& helperFolder);
// Whether the program in that folder is installed (its helpers in their installed folder), not
// unpacked into a folder of its own as the build tree is.
bool isInstalledLayout(const QString& executableFolder);

// Helper programs, the plug-in host and the add-on runtimes.
QString helperFolder();
QString helperProgram(const QString& name);
// The test-pattern catalogue and the license files.
QString dataFolder();
// The virtual-camera library.
QString libraryFolder();

// A license text ("README.html", "THIRD-PARTY-NOTICES.md") of the LICENSE folder: the installation's
// (share/kelmar/LICENSE) or the one the build puts beside the controller; the installation's path
// when neither holds it. The one place that knows where they lie.
QString licenseDocument(const QString& fileName);
QString licenseDocumentFor(const QString& executableFolder, const QString& fileName);

// The add-ons of one user, for an installation folder the user cannot write.
QString userAddonFolder();
// The add-on file at relativePath: beside the helpers, else in the user's add-on folder; the
// helpers' path when neither holds it.
QString addonFile(const QString& relativePath);
QString addonFileFor(const QString& helperFolder, const QString& userFolder, const QString& relativePath);

} // namespace kelmar
