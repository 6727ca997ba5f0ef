/* The interface and class identifiers of the system's headers, defined here
 * as libuuid defines them elsewhere (there is none for this target). Each is
 * a constant of its own section (DEFINE_GUID with INITGUID makes them
 * selectany), so a module takes only those it names. */
#define INITGUID
#include <initguid.h>
#include <objidl.h>
#include <ocidl.h>
#include <unknwn.h>
#include <wincodec.h>
