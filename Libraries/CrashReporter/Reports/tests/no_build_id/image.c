/* A library linked without a build id, built twice under two names of its
   one function (CMakeLists.txt): the two images are alike byte for byte but
   for that name. */
int DVCR_IMAGE_FUNCTION(int value) {
  __asm__ volatile("" : "+r"(value));
  return value * 3 + 1;
}
