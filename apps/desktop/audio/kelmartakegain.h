#pragma once

#include <gst/base/gstbasetransform.h>

G_BEGIN_DECLS

#define KELMAR_TYPE_TAKE_GAIN (kelmar_take_gain_get_type())
G_DECLARE_FINAL_TYPE(KelmarTakeGain, kelmar_take_gain, KELMAR, TAKE_GAIN, GstBaseTransform)

GST_ELEMENT_REGISTER_DECLARE(kelmartakegain)

G_END_DECLS

namespace kelmar {

bool registerTakeGainElement();
// Sets the gain ("volume") without the property's notification: the TAKE sets it on the main thread,
// and the notification of a property travels up through the pipeline's locks, which its streaming
// threads hold. The next buffer the element processes carries it.
void setTakeGain(GstElement* element, double gain);

} // namespace kelmar
