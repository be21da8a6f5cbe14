// A library named libvesk.so that lacks every vesk symbol. Found ahead of the real one,
// it makes loading libVantrics.so fail.
int vantricsDecoy()
{
    return 0;
}
