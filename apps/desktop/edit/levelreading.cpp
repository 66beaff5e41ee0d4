/*
 * Turns a GStreamer level message into one stereo reading for a meter. readLevelMessage filters by
 * structure name, readPeak unpacks the peak field from whichever of three container types holds
 * it, and clampDb limits each channel. The caller's reading is written only after every check has
 * passed, so it keeps its old value on false.
 */
#include "edit/levelreading.h"

#include <gst/gst.h>

#include <algorithm>
#include <cmath>

namespace kelmar {

namespace {

bool readPeak(const GValue* peak, double* left, double* right)
{
    static const GType valueArray = g_type_from_name("GValueArray");
    const GValue* first = nullptr;
    const GValue* second = nullptr;
    guint count = 0;
    if (GST_VALUE_HOLDS_ARRAY(peak)) {
        count = gst_value_array_get_size(peak);
        first = count > 0 ? gst_value_array_get_value(peak, 0) : nullptr;
        second = count > 1 ? gst_value_array_get_value(peak, 1) : first;
    } else if (GST_VALUE_HOLDS_LIST(peak)) {
        count = gst_value_list_get_size(peak);
        first = count > 0 ? gst_value_list_get_value(peak, 0) : nullptr;
        second = count > 1 ? gst_value_list_get_value(peak, 1) : first;
    } else if (valueArray && G_VALUE_HOLDS(peak, valueArray)) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        auto* array = static_cast<GValueArray*>(g_value_get_boxed(peak));
        count = array ? array->n_values : 0;
        first = count > 0 ? g_value_array_get_nth(array, 0) : nullptr;
        second = count > 1 ? g_value_array_get_nth(array, 1) : first;
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    // Testing first for null also covers second, which falls back to first at a count of one; an
    // empty or unrecognised container leaves both null.
    if (!first || !G_VALUE_HOLDS_DOUBLE(first) || !G_VALUE_HOLDS_DOUBLE(second))
        return false;
    *left = g_value_get_double(first);
    *right = g_value_get_double(second);
    return true;
}

double clampDb(double db)
{
    // Must precede the clamp: NaN compares false with both bounds, so std::clamp would return it
    // unchanged.
    if (!std::isfinite(db))
        return -60.0;
    return std::clamp(db, -60.0, 6.0);
}

} // namespace

bool readLevelMessage(GstMessage* message, LevelReading* reading)
{
    const GstStructure* structure = message ? gst_message_get_structure(message) : nullptr;
    if (!structure || !gst_structure_has_name(structure, "level"))
        return false;
    const GValue* peak = gst_structure_get_value(structure, "peak");
    double left = 0;
    double right = 0;
    if (!peak || !readPeak(peak, &left, &right))
        return false;
    *reading = {clampDb(left), clampDb(right), left >= 0.0 || right >= 0.0};
    return true;
}

} // namespace kelmar
