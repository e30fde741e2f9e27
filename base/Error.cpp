/*
 * Builds an Error from an errno value, with any context before the system's wording.
 */
#include "base/Error.h"

#include <cstring>

Error posixError(int errnum, const std::string& context)
{
    std::string text = std::strerror(errnum);
    return Error{"POSIX", errnum, context.empty() ? text : context + ": " + text};
}
