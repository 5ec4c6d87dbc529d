OPENQASM 2.0;
include "qelib1.inc";
qreg q[3];
qreg r[3];
creg c[3];
creg d[1];
opaque o(t) a, b;
gate g(t, s) a, b { barrier a, b; u3(((t)), -(s/2) + t^2, sin(t)*cos(s)/tan(0.3)) a; rzz(exp(ln(2))^-1) a, b; }
h q;
cx q, r;
g(2^3^63, -pi/4) q, r[1];
measure q -> c;
if(c==5) x r;
if(d==1) g(1,2) q[0], r[0];
reset r;
if(c==7) measure r[2] -> d[0];
sx q[1];
cu(1,2,3,4) q[2], r[0];
