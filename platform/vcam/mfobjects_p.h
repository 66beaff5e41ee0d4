/*
 * Keeps GUID-keyed, typed values in a small list that a media object class inherits together with
 * its interface, next to helpers that count references, create objects and answer interface
 * queries. Typed getters go through typed(), which checks the out pointer, the key and the stored
 * type before a lambda copies the value out; setters build a PropVariant and end in SetItem, which
 * replaces or appends. One recursive mutex guards the list, and find() relies on its caller
 * holding it. An object starts with one reference owned by its creator, and the release that
 * reaches zero calls the class's own destroy().
 */
#pragma once

// The pieces every object of the media object layer is made of: the reference count, the
// attribute store that most of them are, and the checked answers of getters and QueryInterface.
#include "vcam/com.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace kelmar::vcam::detail {

// Reference counting of one object; its destroy() decides what the last release does.
#define KELMAR_VCAM_REFCOUNT                                                                                   \
    ULONG AddRef() override { return ++m_refs; }                                                               \
    ULONG Release() override                                                                                   \
    {                                                                                                          \
        const ULONG left = --m_refs;                                                                           \
        if (left == 0)                                                                                         \
            destroy();                                                                                         \
        return left;                                                                                           \
    }                                                                                                          \
    std::atomic<ULONG> m_refs{1};

// Base is the interface to implement, so a class such as Sample gets the store and its own
// interface in one inheritance chain. QueryInterface and the reference count are left to the
// derived class.
template <typename Base> class Attributes : public Base {
public:
    HRESULT GetItem(const GUID& key, PropVariant* value) override
    {
        std::lock_guard lock(m_mutex);
        const PropVariant* found = find(key);
        if (!found)
            return MF_E_ATTRIBUTENOTFOUND;
        // A null value is allowed and turns the call into a plain test for the key.
        if (value)
            *value = *found;
        return S_OK;
    }
    HRESULT GetItemType(const GUID& key, MF_ATTRIBUTE_TYPE* type) override
    {
        if (!type)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        const PropVariant* found = find(key);
        if (!found)
            return MF_E_ATTRIBUTENOTFOUND;
        switch (found->type) {
        case PropVariant::UInt32:
            *type = MF_ATTRIBUTE_UINT32;
            break;
        case PropVariant::Double:
            *type = MF_ATTRIBUTE_DOUBLE;
            break;
        case PropVariant::Guid:
            *type = MF_ATTRIBUTE_GUID;
            break;
        case PropVariant::String:
            *type = MF_ATTRIBUTE_STRING;
            break;
        case PropVariant::Blob:
            *type = MF_ATTRIBUTE_BLOB;
            break;
        case PropVariant::Unknown:
            *type = MF_ATTRIBUTE_IUNKNOWN;
            break;
        // UInt64 lands here, as does any type without a case above.
        default:
            *type = MF_ATTRIBUTE_UINT64;
        }
        return S_OK;
    }
    HRESULT CompareItem(const GUID& key, const PropVariant& value, int* result) override
    {
        if (!result)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        // A missing key is an answer here, not an error: the result is 0 and the call still
        // succeeds, unlike GetItem.
        const PropVariant* found = find(key);
        *result = found && *found == value;
        return S_OK;
    }
    HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, int* result) override
    {
        if (!theirs || !result)
            return E_POINTER;
        std::uint32_t theirCount = 0;
        theirs->GetCount(&theirCount);
        std::lock_guard lock(m_mutex);
        bool same = true;
        for (const auto& [k, v] : m_items) {
            PropVariant other;
            const bool present = succeeded(theirs->GetItem(k, &other));
            // A key both sides have must hold equal values. With A=1, B=2 here and only A=1 there,
            // an INTERSECTION match ignores B and stays true, while OUR_ITEMS becomes false
            // because B is absent there.
            if (present ? !(other == v) : type != MF_ATTRIBUTES_MATCH_INTERSECTION)
                same = false;
        }
        // The loop walks only this store's keys, so an extra key on the other side shows up just
        // in the count: A here against A and B there passes the loop, then fails on 2 != 1.
        if (type == MF_ATTRIBUTES_MATCH_ALL_ITEMS && theirCount != m_items.size())
            same = false;
        *result = same;
        return S_OK;
    }
    HRESULT GetUINT32(const GUID& key, std::uint32_t* value) override
    {
        // The stored type keeps the integer widths apart although both live in u64: a key written
        // by SetUINT32 is refused by GetUINT64, and the other way round.
        return typed(key, PropVariant::UInt32, [&](const PropVariant& v) { *value = std::uint32_t(v.u64); }, value);
    }
    HRESULT GetUINT64(const GUID& key, std::uint64_t* value) override
    {
        return typed(key, PropVariant::UInt64, [&](const PropVariant& v) { *value = v.u64; }, value);
    }
    HRESULT GetDouble(const GUID& key, double* value) override
    {
        return typed(key, PropVariant::Double, [&](const PropVariant& v) { *value = v.dbl; }, value);
    }
    HRESULT GetGUID(const GUID& key, GUID* value) override
    {
        return typed(key, PropVariant::Guid, [&](const PropVariant& v) { *value = v.guid; }, value);
    }
    HRESULT GetStringLength(const GUID& key, std::uint32_t* length) override
    {
        return typed(key, PropVariant::String, [&](const PropVariant& v) { *length = std::uint32_t(v.string.size()); },
                     length);
    }
    HRESULT GetString(const GUID& key, char* buffer, std::uint32_t size, std::uint32_t* length) override
    {
        // The lambda cannot return an error through typed(), which reports success once it has
        // run, so a buffer that is too small is noted here and merged in at the end.
        HRESULT result = S_OK;
        const HRESULT found = typed(
            key, PropVariant::String,
            [&](const PropVariant& v) {
                // The terminator needs room too: "abc" takes a size of 4, and a size of 3 is
                // refused with buffer and length untouched. The length reported on success is 3,
                // without the terminator.
                if (v.string.size() + 1 > size) {
                    result = E_INVALIDARG;
                    return;
                }
                std::memcpy(buffer, v.string.c_str(), v.string.size() + 1);
                if (length)
                    *length = std::uint32_t(v.string.size());
            },
            buffer);
        return failed(found) ? found : result;
    }
    HRESULT GetAllocatedString(const GUID& key, char** value, std::uint32_t* length) override
    {
        return typed(
            key, PropVariant::String,
            [&](const PropVariant& v) {
                *value = static_cast<char*>(std::malloc(v.string.size() + 1));
                if (*value)
                    std::memcpy(*value, v.string.c_str(), v.string.size() + 1);
                if (length)
                    *length = std::uint32_t(v.string.size());
            },
            value);
    }
    HRESULT GetBlobSize(const GUID& key, std::uint32_t* size) override
    {
        return typed(key, PropVariant::Blob, [&](const PropVariant& v) { *size = std::uint32_t(v.blob.size()); }, size);
    }
    HRESULT GetBlob(const GUID& key, std::uint8_t* buffer, std::uint32_t size, std::uint32_t* written) override
    {
        HRESULT result = S_OK;
        const HRESULT found = typed(
            key, PropVariant::Blob,
            [&](const PropVariant& v) {
                // Blobs have no terminator, so a buffer of exactly the blob's size is enough.
                if (v.blob.size() > size) {
                    result = E_INVALIDARG;
                    return;
                }
                std::memcpy(buffer, v.blob.data(), v.blob.size());
                if (written)
                    *written = std::uint32_t(v.blob.size());
            },
            buffer);
        return failed(found) ? found : result;
    }
    HRESULT GetAllocatedBlob(const GUID& key, std::uint8_t** buffer, std::uint32_t* size) override
    {
        // The copy is a malloc block that passes to the caller. An empty blob still asks for one
        // byte, since malloc(0) may return null and would look like a failed allocation.
        return typed(
            key, PropVariant::Blob,
            [&](const PropVariant& v) {
                *buffer = static_cast<std::uint8_t*>(std::malloc(v.blob.size() ? v.blob.size() : 1));
                if (*buffer)
                    std::memcpy(*buffer, v.blob.data(), v.blob.size());
                if (size)
                    *size = std::uint32_t(v.blob.size());
            },
            buffer);
    }
    HRESULT GetUnknown(const GUID& key, const GUID& riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        IUnknown* unknown = nullptr;
        {
            std::lock_guard lock(m_mutex);
            const PropVariant* found = find(key);
            if (!found)
                return MF_E_ATTRIBUTENOTFOUND;
            if (found->type != PropVariant::Unknown || !found->unknown)
                return E_INVALIDARG;
            unknown = found->unknown;
            // This reference is taken under the lock; without it another thread could delete the
            // item after the unlock and free the object before it is queried.
            unknown->AddRef();
        }
        // Runs without the lock, because QueryInterface is foreign code that may take locks of its
        // own.
        const HRESULT result = unknown->QueryInterface(riid, object);
        unknown->Release();
        return result;
    }
    HRESULT SetItem(const GUID& key, const PropVariant& value) override
    {
        std::lock_guard lock(m_mutex);
        // Overwriting in place keeps each key unique and leaves its index unchanged; a new key
        // goes to the end.
        if (PropVariant* found = find(key))
            *found = value;
        else
            m_items.emplace_back(key, value);
        return S_OK;
    }
    HRESULT DeleteItem(const GUID& key) override
    {
        std::lock_guard lock(m_mutex);
        // One match is enough as keys are unique, and the loop must stop there because erase
        // invalidates the iterator. Deleting a key that is absent also succeeds.
        for (auto it = m_items.begin(); it != m_items.end(); ++it)
            if (it->first == key) {
                m_items.erase(it);
                break;
            }
        return S_OK;
    }
    HRESULT DeleteAllItems() override
    {
        std::lock_guard lock(m_mutex);
        m_items.clear();
        return S_OK;
    }
    HRESULT SetUINT32(const GUID& key, std::uint32_t value) override { return set(key, PropVariant::UInt32, value); }
    HRESULT SetUINT64(const GUID& key, std::uint64_t value) override { return set(key, PropVariant::UInt64, value); }
    HRESULT SetDouble(const GUID& key, double value) override
    {
        PropVariant v;
        v.type = PropVariant::Double;
        v.dbl = value;
        return SetItem(key, v);
    }
    HRESULT SetGUID(const GUID& key, const GUID& value) override
    {
        PropVariant v;
        v.type = PropVariant::Guid;
        v.guid = value;
        return SetItem(key, v);
    }
    HRESULT SetString(const GUID& key, const char* value) override
    {
        if (!value)
            return E_POINTER;
        PropVariant v;
        v.type = PropVariant::String;
        v.string = value;
        return SetItem(key, v);
    }
    HRESULT SetBlob(const GUID& key, const std::uint8_t* buffer, std::uint32_t size) override
    {
        // A null buffer is accepted with size 0 and stores an empty blob.
        if (!buffer && size)
            return E_POINTER;
        PropVariant v;
        v.type = PropVariant::Blob;
        v.blob.assign(buffer, buffer + size);
        return SetItem(key, v);
    }
    HRESULT SetUnknown(const GUID& key, IUnknown* value) override { return SetItem(key, PropVariant::ofUnknown(value)); }
    HRESULT LockStore() override
    {
        // Holds the store across several calls. The mutex is recursive, so the same thread can go
        // on using the getters and setters; each LockStore needs one UnlockStore from that thread.
        m_mutex.lock();
        return S_OK;
    }
    HRESULT UnlockStore() override
    {
        m_mutex.unlock();
        return S_OK;
    }
    HRESULT GetCount(std::uint32_t* count) override
    {
        if (!count)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        *count = std::uint32_t(m_items.size());
        return S_OK;
    }
    HRESULT GetItemByIndex(std::uint32_t index, GUID* key, PropVariant* value) override
    {
        std::lock_guard lock(m_mutex);
        // Indexes follow insertion order and shift on deletion: after A is removed from A, B, C,
        // index 0 is B. A caller walking the list while other threads write should hold LockStore
        // around the walk.
        if (index >= m_items.size())
            return E_INVALIDARG;
        if (key)
            *key = m_items[index].first;
        if (value)
            *value = m_items[index].second;
        return S_OK;
    }
    HRESULT CopyAllItems(IMFAttributes* destination) override
    {
        if (!destination)
            return E_POINTER;
        // Working from a snapshot means the destination is called without this store's lock, so
        // two stores copying into each other do not deadlock. It also keeps the items when the
        // destination is this very object, whose list is cleared next.
        std::vector<std::pair<GUID, PropVariant>> items;
        {
            std::lock_guard lock(m_mutex);
            items = m_items;
        }
        // The copy replaces the destination's content; keys it had before do not survive.
        destination->DeleteAllItems();
        for (const auto& [k, v] : items)
            destination->SetItem(k, v);
        return S_OK;
    }

protected:
    // Recursive because LockStore leaves it held while the same thread calls other methods that
    // lock it again.
    std::recursive_mutex m_mutex;
    std::vector<std::pair<GUID, PropVariant>> m_items;

    // Call with m_mutex held. The result points into the vector, so it is valid only until an item
    // is added or erased or the lock is released. Null means the key is absent.
    PropVariant* find(const GUID& key)
    {
        for (auto& item : m_items)
            if (item.first == key)
                return &item.second;
        return nullptr;
    }
    // Common path of the typed getters. The read callback runs under the lock and only for a value
    // of exactly the requested type; there is no conversion between types. On any failure it is
    // not called, so the output stays as it was.
    template <typename Out, typename Read>
    HRESULT typed(const GUID& key, PropVariant::Type type, Read read, Out* out)
    {
        // Checked before the lookup, so a null pointer gives E_POINTER even when the key is
        // absent.
        if (!out)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        const PropVariant* found = find(key);
        if (!found)
            return MF_E_ATTRIBUTENOTFOUND;
        if (found->type != type)
            return hr(0xC00D36E7); // MF_E_INVALIDTYPE
        read(*found);
        return S_OK;
    }
    // For the integer types only, since it fills u64; the other setters fill their own field.
    HRESULT set(const GUID& key, PropVariant::Type type, std::uint64_t value)
    {
        PropVariant v;
        v.type = type;
        v.u64 = value;
        return SetItem(key, v);
    }
};

// A getter's answer: the value through a checked out pointer.
template <typename T, typename V> HRESULT give(T* out, const V& value)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

inline bool answers(const GUID& riid, std::initializer_list<GUID> ids)
{
    for (const GUID& id : ids)
        if (riid == id)
            return true;
    return false;
}

// QueryInterface for classes with a single interface chain. The pointer is stored as it is,
// without a cast to a particular base, so a class with two interface bases, such as Buffer, has to
// choose the base itself.
template <typename T> HRESULT hand(T* self, const GUID& riid, void** object, std::initializer_list<GUID> ids)
{
    if (!object)
        return E_POINTER;
    if (!answers(riid, ids)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The caller receives a reference of its own and must release it.
    self->AddRef();
    *object = self;
    return S_OK;
}

// Hands over the new object with the reference it was born with, so no AddRef follows. T needs a
// default constructor and must convert to Out.
template <typename T, typename Out> HRESULT make(Out** out)
{
    if (!out)
        return E_POINTER;
    *out = new (std::nothrow) T;
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace kelmar::vcam::detail
