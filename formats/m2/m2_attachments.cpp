/*
 * Reads the attachment array at the record size of the model's form, keeping each record's id,
 * bone and position.
 */
#include "formats/m2/m2_attachments.h"

#include "core/log_line.h"
#include "formats/m2/m2_loader.h"
#include "formats/m2/m2_reading.h"

namespace varnu {

namespace {

// N is the record size; the field offsets are the same in both forms, so only the stride differs.
template <size_t N>
void appendAttachments(const M2LoadContext& context, const M2ArrayRef& ref, uint32_t count, M2Model& model) {
    const auto records = readArray<M2Record<N>>(context.data, ref.offset, count);
    model.attachments.reserve(records.size());
    for (const auto& record : records) {
        const M2Fields f(record);
        M2Attachment attachment;
        attachment.id = f.u32(0);
        attachment.bone = f.u16(4);
        attachment.position = f.vec3(8);
        model.attachments.push_back(attachment);
    }
}

}  // namespace

void readM2Attachments(const M2LoadContext& context, M2Model& model) {
    const M2ArrayRef ref = context.pair(M2Header::kAttachments);
    if (!ref.present()) return;
    // The count is clamped before any records are read with it.
    const uint32_t count = M2Loader::capHeaderCount(ref.count, kM2MaxAttachments, "nAttachments");
    if (context.vanilla()) appendAttachments<48>(context, ref, count, model);
    else appendAttachments<40>(context, ref, count, model);
    logLine(LogLevel::Debug, "  Attachments: ", model.attachments.size());
}

}  // namespace varnu
