  .text
  .globl spin
spin:
  ret
