#pragma once

// What an SVG may hold before the renderer sees it: a self-contained static drawing of shapes,
// gradients, clips and masks with presentation attributes, at most 2 MiB and 20,000 elements; no
// document type or entities, scripts, event handlers, CSS, links or references outside the file.

#include <QByteArrayView>
#include <QString>

namespace quorl {

// The SVG's text, or GitFailure with the sentence of the first rule it breaks (FormatError for
// bytes that are not UTF-8 or text that is not well-formed XML). Pure; meant for a worker.
QString validateSvg(QByteArrayView bytes);

}  // namespace quorl
