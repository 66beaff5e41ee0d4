#pragma once

namespace kelmar {

// Hands the PDF and PowerPoint renderers to the media thumbnailer, which sits below this library;
// called once at start-up, before the first thumbnail is asked for.
void installDocumentThumbnailRenderers();

} // namespace kelmar
