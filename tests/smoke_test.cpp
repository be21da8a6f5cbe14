/*
 * Projects a 4 x 4 slice holding 1 to 16 at 0 and 90 degrees with both projectors, and prints
 * eight values from each for comparison by eye.
 */
#include <gtest/gtest.h>
#include "projection/nnforwardprojector.h"
#include "projection/linearforwardprojector.h"
TEST(Smoke, Angle0) {
  vesk::base::TImage<float,2> slice({4,4});
  for (int i=0;i<16;++i) slice.pixels()[i]=float(i+1);
  vesk::base::TImage<float,2> sino;
  std::list<float> a{0.0f, 90.0f};
  NNForwardProjector nn; nn.project(slice,a,sino);
  for (int i=0;i<8;++i) {printf("%g ", sino.pixels()[i]);} printf("\n");
  LinearForwardProjector li; li.project(slice,a,sino);
  for (int i=0;i<8;++i) {printf("%g ", sino.pixels()[i]);} printf("\n");
}
