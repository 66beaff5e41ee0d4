#pragma once

#include <QString>

// Protection of short secrets (network passwords) kept in settings files, for the current user:
// each is sealed with a per-user key that lives in a file of its own, outside every settings
// folder, so the settings file alone, an export or a copied portable folder never yields it.
namespace kelmar::secrets {

// The stored form: this marker, then Base64 of the nonce and the sealed bytes.
inline constexpr char kProtectedMarker[] = "kelmar-protected:1:";

// The key file, "kelmar/secret.key" in the user's XDG data folder unless a test set another.
QString secretKeyPath();
// Tests point the key file into a folder of their own; an empty path restores the default.
void setSecretKeyPathForTesting(const QString& path);

bool isProtectedSecret(const QString& stored);

// Seals plain under the user's key, creating the key on first use. False with the reason when
// the key cannot be made or used (its file open to others or not the user's).
bool protectSecret(const QString& plain, QString* stored, QString* error = nullptr);

// The secret a stored value holds. A value without the marker is a plain secret from an older
// file and comes back unchanged. A protected value that does not open (another user's file, a
// lost or refused key) gives false and an empty text.
bool unprotectSecret(const QString& stored, QString* plain);

} // namespace kelmar::secrets
