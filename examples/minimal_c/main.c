/* The README's example: each routine called once from C, linked at load
 * time through the import libraries. */
#include <stdio.h>

#include "brovel.h"
#include "kestum.h"

int main(void) {
    double in = 1.5, out, x = 1e200, values[] = {3, 7, 5};
    myfproc_(&out, &in);
    printf("%g %g %g\n", out, myffunc_(&x), FindMax(3, values));
    return 0; /* prints 150 1e-200 7 */
}
