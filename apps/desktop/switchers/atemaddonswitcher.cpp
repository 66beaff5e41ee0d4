/*
 * Drives a switcher through a table of C functions fetched from a library loaded at run time.
 * open() loads the library, checks the table, creates and connects a device and then takes a first
 * reading, after which a timer keeps polling. close() undoes these steps in reverse and is also
 * the cleanup for a half-finished open(). m_lastInput and m_inputSeen tie the two directions
 * together: selections made here are recorded there, so the poll does not report them as outside
 * changes.
 */
#include "switchers/atemaddonswitcher.h"

#include "switchers/atemaddon.h"
#include "switchers/switcheraddonapi.h"

#include <array>
#include <cstring>

namespace kelmar {

namespace {

constexpr uint32_t kBufferSize = 1024;
constexpr uint32_t kMinTableSize = 88;
constexpr char kAddonId[] = "kelmar-atem-addon";

using Buffer = std::array<char, kBufferSize>;

// The add-on's text up to its first NUL, never past the buffer.
QString addonText(const Buffer& buffer)
{
    return QString::fromUtf8(buffer.data(), qsizetype(qstrnlen(buffer.data(), kBufferSize))).trimmed();
}

QString addonErrorText(const Buffer& buffer, const char* fallback)
{
    const QString text = addonText(buffer);
    return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

bool acceptable(const SwitcherAddonApi* api)
{
    // Version and size are checked before the id and the function pointers are read, so a table of
    // another layout is refused first.
    if (!api || api->abiVersion != 1 || api->size < kMinTableSize || !api->id || std::strcmp(api->id, kAddonId) != 0)
        return false;
    return api->createDevice && api->destroyDevice && api->connectDevice && api->disconnectDevice
        && api->readDeviceName && api->readProgramInput && api->writeProgramInput && api->writeFadeToBlack;
}

} // namespace

AtemAddonSwitcher::AtemAddonSwitcher(bool followProgram, QObject* parent)
    : SwitcherDevice(parent), m_followProgram(followProgram)
{
    m_pollTimer.setInterval(250);
    connect(&m_pollTimer, &QTimer::timeout, this, &AtemAddonSwitcher::pollProgramInput);
}

AtemAddonSwitcher::~AtemAddonSwitcher()
{
    close();
}

// Sets m_api and m_loaded only on success. The failure paths after a load unload the library
// themselves, because close() does so only when m_loaded is set.
bool AtemAddonSwitcher::loadAddon(QString* error)
{
    m_library.setFileName(atemAddonLibraryPath());
    if (!m_library.load()) {
        *error = QStringLiteral("ATEM add-on could not be loaded: %1").arg(m_library.errorString());
        return false;
    }
    const auto getApi = reinterpret_cast<SwitcherAddonGetApi>(m_library.resolve("kelmar_switcher_addon_get_api"));
    if (!getApi) {
        *error = QStringLiteral("ATEM add-on entry point was not found.");
        m_library.unload();
        return false;
    }
    const SwitcherAddonApi* api = getApi(1);
    if (!acceptable(api)) {
        *error = QStringLiteral("ATEM add-on ABI is incompatible.");
        m_library.unload();
        return false;
    }
    m_api = api;
    m_loaded = true;
    return true;
}

bool AtemAddonSwitcher::open(QString* error)
{
    close();
    QString reason;
    const auto fail = [this, error, &reason]() {
        if (error)
            *error = reason;
        close();
        return false;
    };
    if (!isAtemAddonInstalled()) {
        reason = QStringLiteral("ATEM add-on is not installed.");
        return fail();
    }
    if (!loadAddon(&reason))
        return fail();
    m_device = m_api->createDevice();
    if (!m_device) {
        reason = QStringLiteral("ATEM add-on could not create a device.");
        return fail();
    }
    // The add-on returns 0 for failure here and in its read and write calls.
    Buffer errorBuffer{};
    if (m_api->connectDevice(m_device, "", errorBuffer.data(), kBufferSize) == 0) {
        reason = addonErrorText(errorBuffer, "ATEM USB connection failed.");
        return fail();
    }
    Buffer name{};
    errorBuffer.fill(0);
    // A missing name is not a failure; statusText() then says just "Ready".
    if (m_api->readDeviceName(m_device, name.data(), kBufferSize, errorBuffer.data(), kBufferSize) != 0)
        m_deviceName = addonText(name);
    // Reads once before the timer starts, so the input found now becomes the baseline.
    pollProgramInput();
    // The poll may emit errorOccurred, and a directly connected slot that calls close() leaves
    // m_device null; the timer must not start then.
    if (m_device)
        m_pollTimer.start();
    return true;
}

void AtemAddonSwitcher::close()
{
    m_pollTimer.stop();
    // The device goes before the library is unloaded, since both calls run code inside that
    // library.
    if (m_api && m_device) {
        m_api->disconnectDevice(m_device);
        m_api->destroyDevice(m_device);
    }
    m_lastInput = -1;
    m_inputSeen = false;
    m_device = nullptr;
    m_api = nullptr;
    m_deviceName.clear();
    // Our own flag: isLoaded() also answers for other objects that load the same file.
    if (m_loaded)
        m_library.unload();
    m_loaded = false;
}

bool AtemAddonSwitcher::setProgramInput(qint32 sourceNumber, QString* error)
{
    if (!m_api || !m_device) {
        if (error)
            *error = QStringLiteral("ATEM add-on is not connected.");
        return false;
    }
    Buffer errorBuffer{};
    if (m_api->writeProgramInput(m_device, qint64(sourceNumber), errorBuffer.data(), kBufferSize) == 0) {
        if (error)
            *error = addonErrorText(errorBuffer, "ATEM Program input change failed.");
        return false;
    }
    // The next poll reads this selection back; it is ours, not the switcher's own.
    m_lastInput = sourceNumber;
    m_inputSeen = true;
    return true;
}

bool AtemAddonSwitcher::setFadeToBlack(bool active, QString* error)
{
    if (!m_api || !m_device) {
        if (error)
            *error = QStringLiteral("ATEM add-on is not connected.");
        return false;
    }
    Buffer errorBuffer{};
    if (m_api->writeFadeToBlack(m_device, active ? 1 : 0, errorBuffer.data(), kBufferSize) == 0) {
        if (error)
            *error = addonErrorText(errorBuffer, "ATEM Fade To Black change failed.");
        return false;
    }
    return true;
}

QString AtemAddonSwitcher::statusText() const
{
    return m_deviceName.isEmpty() ? QStringLiteral("Ready") : QStringLiteral("Ready: %1").arg(m_deviceName);
}

void AtemAddonSwitcher::pollProgramInput()
{
    if (!m_api || !m_device)
        return;
    int64_t input = 0;
    Buffer errorBuffer{};
    if (m_api->readProgramInput(m_device, &input, errorBuffer.data(), kBufferSize) == 0) {
        // Stops so that a lost device is reported once and not four times a second; polling
        // resumes with the next open().
        m_pollTimer.stop();
        emit errorOccurred(addonErrorText(errorBuffer, "ATEM Program input polling failed."));
        return;
    }
    if (m_inputSeen && input == m_lastInput)
        return;
    const bool first = !m_inputSeen;
    m_inputSeen = true;
    // Recorded even when the value is not reported: after 3, 1000 and 3 again, the second 3 counts
    // as a change because 1000 was stored between them.
    m_lastInput = input;
    // The input found at connection is where the switcher already was, not a change.
    if (!first && m_followProgram && input >= 1 && input <= 40)
        emit programInputChanged(qint32(input));
}

} // namespace kelmar
