// Fuzz target: one input line through the parser, the printer, the keyed
// form, the request decoder and the queue filter, as the request loop takes
// it. Every log line is built (LOGLEVEL=info) and sent to /dev/null.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/Log.h"
#include "protocol/IndexedJson.h"
#include "protocol/Json.h"
#include "protocol/QueueFilter.h"
#include "protocol/Request.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ::setenv("LOGLEVEL", "info", 1);
    ::unsetenv("LOGCATS");
    foundation::Log::setFileSink("/dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string line(reinterpret_cast<const char *>(data), size);
    foundation::Result<protocol::Json> parsed = protocol::Json::parse(line);
    if (!parsed.ok()) return 0;

    // Whatever parses prints as JSON that parses again. Numbers keep 12
    // significant digits, so the first round may round them; from then on the
    // text is stable.
    const std::string text = parsed.value().serialise();
    foundation::Result<protocol::Json> again = protocol::Json::parse(text);
    if (!again.ok()) {
        std::fprintf(stderr, "printed text does not parse: %s\n", text.c_str());
        std::abort();
    }
    const std::string text2 = again.value().serialise();
    foundation::Result<protocol::Json> third = protocol::Json::parse(text2);
    if (!third.ok() || third.value().serialise() != text2) {
        std::fprintf(stderr, "printed text is not stable: %s\n", text2.c_str());
        std::abort();
    }

    protocol::IndexedJson indexed = protocol::IndexedJson::fromJson(parsed.value());
    protocol::RequestConversion conversion = protocol::requestFromJson(indexed);
    if (auto *converted = std::get_if<protocol::ConvertedRequest>(&conversion)) {
        std::vector<protocol::ConvertedRequest> pending{*converted, *converted};
        pending[1].requestId -= 1;
        protocol::QueueFilterResult r = protocol::queueFilter(std::move(pending));
        if (r.admitted.size() + r.pruned.size() != 2) std::abort();
    }
    return 0;
}
